/*
 * Checks the text search that finds a source line for words taken from a PDF. build_needles turns
 * the words into weighted search strings, clean_tex_line strips markup from a source line, and
 * fallback_text_lookup_in_project searches a project on disk and answers with file, line and
 * snippet. The first two are tested on plain strings, the lookup on files in a temporary folder.
 */
#include "latex/synctex.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Keeps the order of the needles, so the tables pin their order as well as text and weight.
std::string show(const std::vector<latex::Needle>& needles) {
  std::string out;
  for (const auto& n : needles) out += n.text + "=" + std::to_string(n.weight) + ";";
  return out;
}

}  // namespace

// Weights grow with length in bytes: three times for the head, two for a phrase, one for a word.
// The first hint has 36 bytes after lowering case and merging blanks, hence 108 and 72, and
// "functional" gets 10. The dash in the second hint takes three bytes, so its 19 characters weigh
// 63 and 42. Equal text is not merged across kinds.
TEST(BuildNeedles, HeadPhrasesWordsAndTheWholeQuery) {
  struct Case {
    const char* hint;
    const char* needles;
  } cases[] = {
      {"Let f be a bounded  linear\tfunctional",
       "let f be a bounded linear functional=108;let f be a bounded linear functional=72;functional=10;bounded=7;"
       "linear=6;"},
      {"Hahn\xE2\x80\x93" "Banach theorem",
       "hahn\xE2\x80\x93" "banach theorem=63;hahn\xE2\x80\x93" "banach theorem=42;theorem=7;banach=6;"},
      {"a b c", "a b c=5;"},
      {"ab", ""},
      {"   ", ""},
      {"x (short), words: here.", "x (short), words: here.=69;short=5;words=5;"},
      {"Intro (see [Smith, 2020]): Banach spaces", "intro (see [smith, 2020]): banach spaces=120;banach spaces=26;"
                                                   "banach=6;spaces=6;intro=5;smith=5;"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(latex::build_needles(c.hint)), c.needles) << c.hint;
}

// The cut applies to the head alone: 72 letters at three each weigh 216, while the phrase and the
// word keep all 100.
TEST(BuildNeedles, HeadIsTheFirst72Characters) {
  std::string hint(100, 'a');
  auto needles = latex::build_needles(hint);
  ASSERT_FALSE(needles.empty());
  EXPECT_EQ(needles[0].text, std::string(72, 'a'));
  EXPECT_EQ(needles[0].weight, 216);
  EXPECT_EQ(needles[1].text, hint);  // the one phrase
  EXPECT_EQ(needles[2].text, hint);  // the one word
}

TEST(CleanTexLine, DropsMarkup) {
  // The dollar signs, the braces, the tilde and the command each leave a space, so words on either
  // side do not run together. The double backslash leaves nothing, and "\\%" leaves its percent
  // sign.
  EXPECT_EQ(latex::clean_tex_line("Let $f$ be \\emph{bounded}~ok \\\\ \\% 50"), "Let  f  be   bounded  ok  % 50");
  EXPECT_EQ(latex::clean_tex_line("\\section*{A}"), "  A ");
  EXPECT_EQ(latex::clean_tex_line("\\"), "");
}

// The comment lines in main.tex and the line in refs.bib hold the query word for word and still
// must not win. The match in sec.tex is found through its dollar signs, while the snippet shows
// the source text with them, trimmed at both ends.
TEST(FallbackTextLookup, BestLineInListingOrder) {
  TempDir dir;
  write_file(dir / "main.tex",
             "\\documentclass{article}\n% Let f be a bounded linear functional on M.\n"
             "  % Let f be a bounded linear functional on M.\n"
             "Every bounded linear functional extends.\n"
             "\\input{sec}\n");
  write_file(dir / "sec.tex", "\n  Let $f$ be a bounded linear functional on $M$.  \n");
  write_file(dir / "fig.tikz", "tikz bounded linear functional\n");
  write_file(dir / "refs.bib", "Let f be a bounded linear functional\n");
  auto r = latex::fallback_text_lookup_in_project("Let f be a bounded linear functional", dir / "main.pdf");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Json{{"found", true}, {"relPath", "sec.tex"}, {"line", 2},
                      {"snippet", "Let $f$ be a bounded linear functional on $M$."}, {"fallback", "text"}}));

  // A tie goes to the file listed first (the main file), then the earlier line.
  auto tie = latex::fallback_text_lookup_in_project("bounded linear", dir / "main.pdf");
  ASSERT_TRUE(tie);
  EXPECT_EQ((*tie)["relPath"], "main.tex");
  EXPECT_EQ((*tie)["line"], 4);

  // Two letters are too short to give any needle, so there is nothing to search for.
  EXPECT_FALSE(latex::fallback_text_lookup_in_project("zz", dir / "main.pdf"));
  EXPECT_FALSE(latex::fallback_text_lookup_in_project("nothing like this anywhere", dir / "main.pdf"));
}

TEST(FallbackTextLookup, SnippetIsCutAt180Characters) {
  TempDir dir;
  write_file(dir / "main.tex", "needle here " + std::string(300, 'x') + "\n");
  auto r = latex::fallback_text_lookup_in_project("needle here", dir / "main.pdf");
  ASSERT_TRUE(r);
  // The line has 12 + 300 characters; being ASCII, its size in bytes is also its number of
  // characters.
  EXPECT_EQ((*r)["snippet"].get<std::string>().size(), 180u);
}

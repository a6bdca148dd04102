// Reading a hint as a table-of-contents entry and finding the heading it names.
#include "latex/contents_hint.hpp"

#include <gtest/gtest.h>

namespace {

// Flattens an entry into one string, so that a single comparison covers its titles, number, depth
// and page.
std::string show(const std::optional<latex::ContentsEntry>& e) {
  if (!e) return "none";
  std::string out;
  for (const auto& t : e->titles) out += "[" + t + "]";
  return out + " number=" + e->number + " depth=" + std::to_string(e->depth) + " page=" + e->page;
}

}  // namespace

// Titles are compared in a plain form: lower case, without the backslash of a command, and with
// dashes and dots turned into gaps. The second title keeps the number, so "3.11" becomes "3 11".
// Depth counts the parts of the number: 3.11 and A.1 give 2, no number gives 0. A hint needs both
// a title and a page at its end, so "3 4" is no entry. The literal with the ligature is split
// because the "e" after \x80 would otherwise be read as another hex digit.
TEST(ContentsEntryOfHint, TitleNumberLeadersAndPage) {
  struct Case {
    const char* hint;
    const char* entry;
  } cases[] = {
      {"3 Displayed equations 3", "[displayed equations][3 displayed equations] number=3 depth=1 page=3"},
      {"3.11 Equation numbering . . . . . . . . . . 11",
       "[equation numbering][3 11 equation numbering] number=3.11 depth=2 page=11"},
      {"  5.2 \\mod and its relatives .......  20 ", "[mod and its relatives][5 2 mod and its relatives] number=5.2 depth=2 page=20"},
      {"A.1 Proofs of the lemmas 112", "[proofs of the lemmas][a 1 proofs of the lemmas] number=A.1 depth=2 page=112"},
      {"Preface vii", "[preface] number= depth=0 page=vii"},
      {"References 35", "[references] number= depth=0 page=35"},
      // Ligatures and typographic dashes as a PDF's text holds them.
      {"2 Di\xEF\xAC\x80" "erential \xE2\x80\x93 equations 4", "[differential equations][2 differential equations] number=2 depth=1 page=4"},
      {"A sentence of prose that ends in a word.", "none"},
      {"3 4", "none"},
      {". . . . 12", "none"},
      {"12", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(latex::contents_entry_of_hint(c.hint)), c.entry) << c.hint;
}

// Each heading prints as line:level followed by its titles, with \part at -1, \chapter at 0 and
// \section at 1. A short title in brackets comes before the long one, and a title over two lines
// reports the line of its command. Commented headings and \sectionmark are passed over. The
// unclosed \section is dropped without hiding the \part seven lines below it.
TEST(HeadingsOf, CommandsTitlesAndLines) {
  const char* source =
      "\\documentclass{book}\n"                                          // 1
      "\\let\\sectionmark\\relax % \\section{In a comment}\n"            // 2
      "\\chapter{Displayed equations}\\label{ch:disp}\n"                 // 3
      "% \\section{Commented out}\n"                                     // 4
      "  \\section*{Introduction}\n"                                     // 5
      "\\section[Short {title}]{A long title with \\emph{markup}}\n"     // 6
      "\\subsection{A title that runs\n"                                 // 7
      "  over two lines}\n"                                              // 8
      "\\paragraph {Spaced} text\n"                                      // 9
      "\\addsec{KOMA heading}\n"                                         // 10
      "\\section{Unclosed\n\n\n\n\n\n\n"                                 // 11
      "\\part{Last}\n";                                                  // 18
  std::string got;
  for (const auto& h : latex::headings_of(source)) {
    got += std::to_string(h.line) + ":" + std::to_string(h.level);
    for (const auto& t : h.titles) got += "[" + t + "]";
    got += " ";
  }
  EXPECT_EQ(got,
            "3:0[displayed equations] 5:1[introduction] 6:1[short title][a long title with markup] "
            "7:2[a title that runs over two lines] 9:4[spaced] 10:1[koma heading] 18:-1[last] ");
}

TEST(HeadingsForEntry, TitleThenTheLevelTheNumberImplies) {
  std::vector<latex::Heading> headings = latex::headings_of(
      "\\chapter{Introduction}\n\\section{Introduction}\n\\section{Methods}\n\\chapter{Methods}\n");
  // headings_for_entry returns indexes into the list, which are turned into source lines here. The
  // hint is dereferenced unchecked, so each hint passed in has to read as an entry.
  auto pick = [&](const char* hint) {
    std::string out;
    for (size_t i : latex::headings_for_entry(*latex::contents_entry_of_hint(hint), headings))
      out += std::to_string(headings[i].line) + " ";
    return out;
  };
  EXPECT_EQ(pick("1 Introduction 1"), "1 ");
  EXPECT_EQ(pick("1.1 Introduction . . . 1"), "2 ");
  EXPECT_EQ(pick("Introduction 1"), "1 2 ") << "no number: every heading of that title";
  EXPECT_EQ(pick("3.1.1 Methods 9"), "3 4 ") << "none at the implied level: every match";
  EXPECT_EQ(pick("2 Results 4"), "");

  std::vector<latex::Heading> sections = latex::headings_of("\\section{Methods}\n\\subsection{Methods}\n");
  auto first = latex::headings_for_entry(*latex::contents_entry_of_hint("1 Methods 2"), sections);
  ASSERT_EQ(first.size(), 1u) << "no chapters: a one-part number is a section";
  EXPECT_EQ(sections[first[0]].level, 1);
}

TEST(TocOccurrence, TheNumberElseThePageTellsWhichEntry) {
  // The \babel@toc line is no entry, so seven lines give six entries.
  auto toc = latex::toc_entries(
      "\\babel@toc {english}{}\\relax\n"
      "\\contentsline {chapter}{\\numberline {1}Basics}{1}{chapter.1}%\n"
      "\\contentsline {section}{\\numberline {1.1}Exercises}{5}{section.1.1}%\n"
      "\\contentsline {chapter}{\\numberline {2}Options for the \\textsf {amsmath} package}{7}{chapter.2}%\n"
      "\\contentsline {section}{\\numberline {2.1}Exercises}{9}{section.2.1}%\n"
      "\\contentsline {section}{Exercises}{12}{section*.3}%\n"
      "\\contentsline {section}{\\numberline {3.1}Exercises}{12}{section.3.1}%\n");
  ASSERT_EQ(toc.size(), 6u);
  EXPECT_EQ(toc[2].title, "options for the amsmath package");
  EXPECT_EQ(toc[2].number, "2");
  EXPECT_EQ(toc[2].page, "7");
  // The result is the zero-based place among the entries with the same title, and -1 stands for no
  // answer. The four Exercises entries are on pages 5, 9, 12 and 12, so "2.1" gives 1 and "3.1"
  // gives 3, although page 12 alone could not decide between the last two.
  auto occurrence = [&](const char* hint, int level = 1) {
    auto n = latex::toc_occurrence(toc, *latex::contents_entry_of_hint(hint), level);
    return n ? static_cast<int>(*n) : -1;
  };
  EXPECT_EQ(occurrence("2.1 Exercises . . . 9"), 1);
  EXPECT_EQ(occurrence("Exercises 9"), 1) << "no number: the page tells";
  EXPECT_EQ(occurrence("Exercises 12"), -1) << "two entries on page 12: it does not tell";
  EXPECT_EQ(occurrence("3.1 Exercises 12"), 3);
  EXPECT_EQ(occurrence("4.1 Exercises 40"), -1);
  EXPECT_EQ(occurrence("1 Basics 1", 0), 0);
}

// SyncTeX in both directions on documents compiled at test time with real TeX, and the
// answer forms real TeX cannot be made to print through a fake synctex.
#include "latex/compile.hpp"
#include "latex/synctex.hpp"

#include "latex_test_util.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"

#include <cstdint>

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <regex>

using namespace testing_support;
using namespace latex_test;
namespace fs = std::filesystem;

namespace {

// Two pages with one known line on each, and an \input file on page 2.
const char* kTwoPages =
    "\\documentclass{article}\n"         // 1
    "\\begin{document}\n"                // 2
    "Alpha paragraph on page one.\n"     // 3
    "\n"                                 // 4
    "\\newpage\n"                        // 5
    "Beta paragraph on page two.\n"      // 6
    "\n"                                 // 7
    "\\input{chapters/intro}\n"          // 8
    "\\end{document}\n";                 // 9
const char* kIntro = "\n\nGamma sentence from the included file.\n";

class CompiledDocument : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    write_file(root() / "main.tex", kTwoPages);
    write_file(root() / "chapters/intro.tex", kIntro);
    write_file(root() / "unused.tex", "Never read.\n");
    auto r = latex::compile_project_latex(pdf(), "pdflatex", std::nullopt);
    ASSERT_TRUE(r.ok) << r.to_json().dump(1);
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path root() { return dir_->path() / "proj"; }
  static fs::path pdf() { return root() / "main.pdf"; }
  static TempDir* dir_;
};
TempDir* CompiledDocument::dir_ = nullptr;

}  // namespace

TEST_F(CompiledDocument, ForwardFindsTheLineOnPageTwo) {
  Json r = latex::run_synctex_forward(pdf(), "main.tex", 6, 1);
  ASSERT_EQ(r["found"], true) << r.dump();
  EXPECT_EQ(r["page"], 2);
  for (const char* key : {"x", "y", "h", "v", "width", "height"}) EXPECT_TRUE(r[key].is_number()) << key;
  EXPECT_GT(r["y"].get<double>(), 0);
  EXPECT_EQ(latex::run_synctex_forward(pdf(), "main.tex", 3, 0)["page"], 1);
}

TEST_F(CompiledDocument, ForwardThenInverseComesBackToTheLine) {
  for (auto [rel, line] : {std::pair{"main.tex", 6}, std::pair{"main.tex", 3}, std::pair{"chapters/intro.tex", 3}}) {
    Json fwd = latex::run_synctex_forward(pdf(), rel, line, 0);
    ASSERT_EQ(fwd["found"], true) << rel;
    // A point inside the reported box: h/v give its left and baseline.
    double x = fwd["h"].get<double>() + 5, y = fwd["v"].get<double>() - 2;
    Json inv = latex::run_synctex_inverse(pdf(), fwd["page"], x, y, "");
    EXPECT_EQ(inv["found"], true) << inv.dump();
    EXPECT_EQ(inv["relPath"], rel);
    EXPECT_EQ(inv["line"], line);
    EXPECT_FALSE(inv.contains("fallback"));
  }
}

TEST_F(CompiledDocument, InputFileAnswersItsOwnPathAndSnippet) {
  Json fwd = latex::run_synctex_forward(pdf(), "chapters\\intro.tex", 3, 1);
  ASSERT_EQ(fwd["found"], true);
  EXPECT_EQ(fwd["page"], 2);
  Json inv = latex::run_synctex_inverse(pdf(), 2, fwd["h"].get<double>() + 5, fwd["v"].get<double>() - 2, "");
  EXPECT_EQ(inv["relPath"], "chapters/intro.tex");
  EXPECT_EQ(inv["snippet"], "Gamma sentence from the included file.");
}

TEST_F(CompiledDocument, ForwardRefusalsAreNotFoundAnswers) {
  EXPECT_EQ(latex::run_synctex_forward(pdf(), "../x.tex", 1, 1)["error"], "Invalid relative path.");
  EXPECT_EQ(latex::run_synctex_forward(pdf(), "nope.tex", 1, 1)["error"], "File not found: nope.tex");
  // A project file the document never reads: every candidate is tried, none answers.
  Json none = latex::run_synctex_forward(pdf(), "unused.tex", 1, 1);
  EXPECT_EQ(none, (Json{{"found", false}, {"error", "No SyncTeX mapping found for this line (recompile with -synctex=1)."}}));
}

TEST_F(CompiledDocument, ToolsThroughTheHost) {
  TempDir data;
  std::string p = pdf().string();
  auto run = run_host_batch(data.path(), {
                                             tool_request("synctex_forward", {{"path", p}, {"relPath", "main.tex"}, {"line", 6}}),
                                             tool_request("synctex_forward", {{"path", p}, {"relPath", "main.tex"}, {"line", 6.0}}),
                                             tool_request("synctex_inverse", {{"path", p}, {"page", 1}, {"x", 0}, {"y", 0}}),
                                             tool_request("synctex_inverse", {{"path", (root() / "no.pdf").string()}}),
                                             tool_request("synctex_forward", {{"path", " "}}),
                                         });
  ASSERT_EQ(run.answers.size(), 5u);
  EXPECT_EQ(run.answers[0]["ok"]["content"][0]["text"], "SyncTeX forward found=true");
  EXPECT_EQ(run.answers[0]["ok"]["structuredContent"]["page"], 2);
  // 6.0 is not an integer, so the line is 1, which lies on page 1.
  EXPECT_EQ(run.answers[1]["ok"]["structuredContent"]["page"], 1);
  EXPECT_TRUE(run.answers[2]["ok"]["structuredContent"].contains("found"));
  for (int i : {3, 4}) {
    EXPECT_EQ(run.answers[i]["ok"]["isError"], true);
    EXPECT_EQ(run.answers[i]["ok"]["structuredContent"], (Json{{"found", false}, {"error", "Invalid PDF path."}}));
  }
}

TEST(SynctexBuildFolder, InverseAsksBuildPdfWhenTheOpenPdfHasNoData) {
  TempDir dir;
  write_file(dir / "paper.tex", kTwoPages);
  write_file(dir / "chapters/intro.tex", kIntro);
  fs::create_directories(dir / "build");
  platform::ProcessSpec spec;
  spec.program = "pdflatex";
  spec.args = {"-interaction=nonstopmode", "-synctex=1", "-output-directory=build", "paper.tex"};
  spec.cwd = dir.path();
  spec.timeout = std::chrono::seconds(120);
  ASSERT_TRUE(platform::run_process(spec).success());
  fs::copy_file(dir / "build/paper.pdf", dir / "paper.pdf");
  ASSERT_FALSE(fs::exists(dir / "paper.synctex.gz"));

  // The first line of page 2 of a standard article, where "Beta paragraph" is typeset.
  Json inv = latex::run_synctex_inverse(dir / "paper.pdf", 2, 140, 134, "");
  EXPECT_EQ(inv["found"], true) << inv.dump();
  EXPECT_EQ(inv["line"], 6);
  EXPECT_EQ(inv["relPath"], "paper.tex");
}

// A click on a contents entry: synctex answers main.toc, which TeX wrote in the project.
TEST(SynctexContentsPage, InverseOnAContentsEntryFallsBackToTheText) {
  TempDir dir;
  write_file(dir / "main.tex",
             "\\documentclass{article}\n\\begin{document}\n\\tableofcontents\n\\newpage\n"
             "\\section{Introduction}\nIntro text.\n\\section{Results}\nResult text.\n\\end{document}\n");
  for (int run = 0; run < 2; ++run)  // the second run typesets the contents the first wrote
    ASSERT_TRUE(latex::compile_project_latex(dir / "main.pdf", "pdflatex", std::nullopt).ok);

  // Where page 1 shows the word "Results", in points from the top-left corner.
  platform::ProcessSpec spec;
  spec.program = "pdftotext";
  spec.args = {"-bbox", "-f", "1", "-l", "1", (dir / "main.pdf").string(), "-"};
  spec.timeout = std::chrono::seconds(60);
  auto words = platform::run_process(spec);
  ASSERT_TRUE(words.success()) << words.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(words.out, m,
                                std::regex(R"re(xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">Results<)re")))
      << words.out;
  double x = (std::stod(m[1]) + std::stod(m[3])) / 2, y = (std::stod(m[2]) + std::stod(m[4])) / 2;

  EXPECT_EQ(latex::run_synctex_inverse(dir / "main.pdf", 1, x, y, ""),
            (Json{{"found", false}, {"error", "SyncTeX target is not a source file of the project: main.toc"}}));
  Json hinted = latex::run_synctex_inverse(dir / "main.pdf", 1, x, y, "2 Results");
  EXPECT_EQ(hinted, (Json{{"found", true}, {"relPath", "main.tex"}, {"line", 7}, {"snippet", "\\section{Results}"},
                          {"fallback", "text"}}));
}

namespace {

struct Word {
  double x_min, y_min, x_max, y_max;
  std::string text;
};

// The words pdftotext finds on a page, with their boxes in points from the top-left corner.
std::vector<Word> words_on_page(const fs::path& pdf, int page) {
  platform::ProcessSpec spec;
  spec.program = "pdftotext";
  spec.args = {"-bbox", "-f", std::to_string(page), "-l", std::to_string(page), pdf.string(), "-"};
  spec.timeout = std::chrono::seconds(60);
  auto r = platform::run_process(spec);
  EXPECT_TRUE(r.success()) << r.err;
  std::vector<Word> out;
  std::regex word(R"re(xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<)re");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), word), end; it != end; ++it)
    out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
  return out;
}

void run_in(const fs::path& dir, const std::string& program, std::vector<std::string> args) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.cwd = dir;
  spec.timeout = std::chrono::seconds(120);
  auto r = platform::run_process(spec);
  ASSERT_TRUE(r.success()) << program << "\n" << r.out << r.err;
}

}  // namespace

// Double-clicks on each line of a contents page, with the line's words as the hint, as the
// reader sends them: each lands on its sectioning command, also where a sentence shares the
// title's words, and where every chapter has a section of the same title (told apart by
// the contents and put in order by SyncTeX, though the chapter files are listed the other
// way round).
TEST(SynctexContentsPage, EachEntryLandsOnItsHeading) {
  TempDir dir;
  write_file(dir / "main.tex",
             "\\documentclass{report}\n"                                                      // 1
             "\\begin{document}\n"                                                            // 2
             "\\tableofcontents\n"                                                            // 3
             "\\chapter{Displayed equations}\n"                                               // 4
             "This chapter is about displayed equations and their numbering.\n"               // 5
             "\\input{z_first}\n"                                                             // 6
             "\\chapter[Operators]{Bounded operators on \\emph{Hilbert} spaces}\n"            // 7
             "\\input{a_second}\n"                                                            // 8
             "\\end{document}\n");                                                            // 9
  write_file(dir / "z_first.tex", "\\section{Numbering of displayed equations}\nText.\n\\section{Exercises}\nOne.\n");
  write_file(dir / "a_second.tex", "Exercises for the operators.\n\\section{Exercises}\nTwo.\n");
  for (int run = 0; run < 2; ++run) run_in(dir.path(), "pdflatex", {"-synctex=1", "-interaction=nonstopmode", "main.tex"});

  std::vector<Word> words = words_on_page(dir / "main.pdf", 1);
  struct Expect {
    const char* start;  // the line's words up to its dot leaders
    const char* page;
    const char* rel;
    int line;
  } expected[] = {
      {"1 Displayed equations", "2", "main.tex", 4},
      {"1.1 Numbering of displayed equations .", "2", "z_first.tex", 1},
      {"1.2 Exercises .", "2", "z_first.tex", 3},
      {"2 Operators", "3", "main.tex", 7},
      {"2.1 Exercises .", "3", "a_second.tex", 2},
  };
  // The words of one contents line, left to right, joined as the reader joins its spans.
  std::map<long long, std::vector<const Word*>> lines;
  for (const Word& w : words) lines[std::llround(w.y_min)].push_back(&w);
  int checked = 0;
  for (auto& [top, line_words] : lines) {
    std::sort(line_words.begin(), line_words.end(), [](const Word* a, const Word* b) { return a->x_min < b->x_min; });
    std::string hint;
    for (const Word* w : line_words) hint += (hint.empty() ? "" : " ") + w->text;
    for (const Expect& e : expected) {
      if (!state::starts_with(hint, e.start) || !state::ends_with(hint, std::string(" ") + e.page)) continue;
      const Word& title = *line_words[1];
      Json got = latex::run_synctex_inverse(dir / "main.pdf", 1, (title.x_min + title.x_max) / 2,
                                            (title.y_min + title.y_max) / 2, hint);
      EXPECT_EQ(got["relPath"], e.rel) << hint << "\n" << got.dump();
      EXPECT_EQ(got["line"], e.line) << hint << "\n" << got.dump();
      ++checked;
    }
  }
  EXPECT_EQ(checked, 5) << "the contents lines as pdftotext reads them";
}

// "Gauss" in BibTeX's reference list: SyncTeX answers main.bbl, and the answer is the entry in
// the project's .bib, never \label{eq:gauss}. (biblatex typesets its list at
// \printbibliography, which SyncTeX answers itself.)
TEST(SynctexBibliography, AReferenceGoesToItsEntryInTheBib) {
  const char* refs = "@book{euler1748,\n  author = {Leonhard Euler},\n  title = {Introductio},\n  year = {1748}\n}\n\n"
                     "@book{gauss1809,\n  author = {Carl Friedrich Gauss},\n  title = {Theoria motus},\n  year = {1809}\n}\n";
  const char* body = "The Gauss law\n\\begin{equation}\\label{eq:gauss}\n  \\nabla\\cdot E = \\rho\n\\end{equation}\n"
                     "is due to Gauss~\\cite{gauss1809}; see also \\cite{euler1748}.\n";
  TempDir dir;
  write_file(dir / "main.tex", std::string("\\documentclass{article}\n\\begin{document}\n") + body +
                                   "\\bibliographystyle{plain}\n\\bibliography{refs}\n\\end{document}\n");
  write_file(dir / "refs.bib", refs);
  std::vector<std::string> tex = {"-synctex=1", "-interaction=nonstopmode", "main.tex"};
  run_in(dir.path(), "pdflatex", tex);
  run_in(dir.path(), "bibtex", {"main"});
  run_in(dir.path(), "pdflatex", tex);
  run_in(dir.path(), "pdflatex", tex);

  // The last "Gauss" on the page is the one in the reference list.
  const Word* gauss = nullptr;
  std::vector<Word> words = words_on_page(dir / "main.pdf", 1);
  for (const Word& w : words)
    if (state::starts_with(w.text, "Gauss")) gauss = &w;
  ASSERT_TRUE(gauss);
  Json got = latex::run_synctex_inverse(dir / "main.pdf", 1, (gauss->x_min + gauss->x_max) / 2,
                                        (gauss->y_min + gauss->y_max) / 2, "Gauss");
  EXPECT_EQ(got, (Json{{"found", true}, {"relPath", "refs.bib"}, {"line", 7}, {"snippet", "@book{gauss1809,"}}));
}

TEST(SynctexCandidates, RecordedNamesFirstThenBuiltForms) {
  TempDir dir;
  fs::path root = dir.path();
  write_file(root / "chapters/intro.tex", "");
  write_file(root / "main.tex", "");
  std::string preamble = "SyncTeX Version:1\nInput:1:./MAIN.TEX\nInput:3:" + root.string() +
                         "/./chapters/intro.tex\nInput:4:/elsewhere/xchapters/intro.tex\nbad line\nInput:nocolon\n"
                         "Content:\n{1\nInput:9:chapters/intro.tex-after-content\n";
  // Written compressed, as the engines do; the reader streams it.
  gzFile gz = gzopen((root / "main.synctex.gz").c_str(), "wb");
  gzwrite(gz, preamble.data(), static_cast<unsigned>(preamble.size()));
  gzclose(gz);

  auto intro = latex::collect_synctex_input_candidates(root / "main.pdf", root, root / "chapters/intro.tex",
                                                       "chapters/intro.tex");
  EXPECT_EQ(intro, (std::vector<std::string>{root.string() + "/./chapters/intro.tex",
                                             root.string() + "/chapters/intro.tex", "chapters/intro.tex",
                                             "./chapters/intro.tex", "chapters\\intro.tex"}));
  auto main = latex::collect_synctex_input_candidates(root / "main.pdf", root, root / "main.tex", "main.tex");
  EXPECT_EQ(main.front(), "./MAIN.TEX");
  EXPECT_EQ(main.size(), 5u);

  // An uncompressed file is read when there is no compressed one.
  fs::remove(root / "main.synctex.gz");
  write_file(root / "main.synctex", preamble);
  EXPECT_EQ(latex::collect_synctex_input_candidates(root / "main.pdf", root, root / "main.tex", "main.tex").front(),
            "./MAIN.TEX");
}

namespace {

// A one-line document whose SyncTeX data is rewritten: the library then reports whatever
// name the test gives the main file, as TeX would have recorded it.
class RecordedName : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    write_file(original() / "main.tex", "\\documentclass{article}\n\\begin{document}\n\n\nFirst words.\n\\end{document}\n");
    ASSERT_TRUE(latex::compile_project_latex(original() / "main.pdf", "pdflatex", std::nullopt).ok);
    Json fwd = latex::run_synctex_forward(original() / "main.pdf", "main.tex", 5, 0);
    ASSERT_EQ(fwd["found"], true);
    x_ = fwd["h"].get<double>() + 5;
    y_ = fwd["v"].get<double>() - 2;
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path original() { return dir_->path() / "original"; }

  // A project at `root` whose main.synctex names the main file `input`.
  static void project_naming(const fs::path& root, const std::string& input) {
    fs::create_directories(root);
    fs::copy_file(original() / "main.pdf", root / "main.pdf");
    gzFile gz = gzopen((original() / "main.synctex.gz").c_str(), "rb");
    std::string data;
    char buf[4096];
    for (int n; (n = gzread(gz, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
    gzclose(gz);
    std::string recorded = data.substr(data.find("Input:1:"));
    recorded = recorded.substr(0, recorded.find('\n'));
    data.replace(data.find(recorded), recorded.size(), "Input:1:" + input);
    write_file(root / "main.synctex", data);
  }
  static TempDir* dir_;
  static double x_, y_;
};
TempDir* RecordedName::dir_ = nullptr;
double RecordedName::x_ = 0, RecordedName::y_ = 0;

}  // namespace

// Which project file a recorded input name is, and what the answer says when it is none.
TEST_F(RecordedName, MapsToTheProjectFileOrSaysWhy) {
  struct Case {
    const char* input;
    const char* hint;
    Json expect;
  } cases[] = {
      {"main.tex", "", {{"found", true}, {"relPath", "main.tex"}, {"line", 5}, {"snippet", "Fifth line."}}},
      {"$ROOT/./main.tex", "", {{"found", true}, {"relPath", "main.tex"}, {"line", 5}, {"snippet", "Fifth line."}}},
      // The project moved since the compile: its path below the "/./" still names the file.
      {"/moved/proj/./sections/a.tex", "",
       {{"found", true}, {"relPath", "sections/a.tex"}, {"line", 5}, {"snippet", "In sections."}}},
      // Copied from elsewhere: the longest listed path that ends the name wins over a.tex.
      {"D:\\old\\location\\sections\\a.tex", "",
       {{"found", true}, {"relPath", "sections/a.tex"}, {"line", 5}, {"snippet", "In sections."}}},
      {"/old/A.TEX", "", {{"found", true}, {"relPath", "a.tex"}, {"line", 5}, {"snippet", "At the root."}}},
      {"/usr/share/texlive/texmf-dist/tex/latex/base/article.cls", "",
       {{"found", false},
        {"error", "SyncTeX target not inside project directory: /usr/share/texlive/texmf-dist/tex/latex/base/article.cls"}}},
      // A file TeX wrote inside the project is no source: said so, after the text near the
      // spot was looked for.
      {"$ROOT/./main.toc", "",
       {{"found", false}, {"error", "SyncTeX target is not a source file of the project: main.toc"}}},
      {"$ROOT/./main.toc", "fifth line",
       {{"found", true}, {"relPath", "main.tex"}, {"line", 5}, {"snippet", "Fifth line."}, {"fallback", "text"}}},
      {"   ", "fifth line", {{"found", false}, {"error", "Incomplete SyncTeX edit response."}}},
  };
  for (const auto& c : cases) {
    TempDir here;
    std::string input = c.input;
    fs::path root = here / "proj";
    if (size_t p = input.find("$ROOT"); p != std::string::npos) input.replace(p, 5, root.string());
    project_naming(root, input);
    write_file(root / "main.tex", "First.\nSecond.\nThird.\nFourth.\nFifth line.\n");
    write_file(root / "a.tex", "1\n2\n3\n4\nAt the root.\n");
    write_file(root / "sections/a.tex", "1\n2\n3\n4\nIn sections.\n");
    EXPECT_EQ(latex::run_synctex_inverse(root / "main.pdf", 1, x_, y_, c.hint), c.expect) << c.input;
  }
}

// A spot in the reference list maps to the .bbl: the entry's key is looked up in the
// project's .bib files, and no text match is made elsewhere.
TEST_F(RecordedName, BibliographyEntryGoesToItsKeyInTheBib) {
  const char* bibtex_bbl = "\\begin{thebibliography}{1}\n\n\\bibitem[{Gauss(1809)}]{gauss1809}\nCarl\n"
                           "Friedrich Gauss.\n\\newblock {\\em Theoria motus}.\n\\end{thebibliography}\n";
  const char* biblatex_bbl = "\\refsection{0}\n  \\entry{euler}{book}{}\n    \\name{author}{1}{}{%\n"
                             "      {{hash=1}{family={Euler}}}%\n    \\field{title}{Introductio}\n  \\endentry\n";
  const char* refs = "@book{gauss,\n  title = {Other}\n}\n\n@Book{ Gauss1809 ,\n  title = {Theoria motus}\n}\n"
                     "@book(euler,\n  title = {Introductio}\n)\n";
  struct Case {
    const char* bbl;
    const char* bib;
    Json expect;
  } cases[] = {
      // BibTeX compares keys without regard to case: a cite of gauss1809 finds Gauss1809.
      {bibtex_bbl, refs, {{"found", true}, {"relPath", "refs.bib"}, {"line", 5}, {"snippet", "@Book{ Gauss1809 ,"}}},
      {biblatex_bbl, refs, {{"found", true}, {"relPath", "refs.bib"}, {"line", 8}, {"snippet", "@book(euler,"}}},
      {bibtex_bbl, "@book{euler,\n}\n",
       {{"found", false}, {"error", "Bibliography entry gauss1809 is not in the project's .bib files (main.bbl, line 5)."}}},
      {"\\begin{thebibliography}{1}\n\n\n\n\n\\bibitem{later}\n", refs,
       {{"found", false}, {"error", "SyncTeX target is not a source file of the project: main.bbl"}}},
  };
  for (const auto& c : cases) {
    TempDir here;
    fs::path root = here / "proj";
    project_naming(root, (root / "./main.bbl").string());
    write_file(root / "main.tex", "\\label{eq:gauss} Gauss\n2\n3\n4\nGauss Gauss Gauss.\n");
    write_file(root / "main.bbl", c.bbl);
    write_file(root / "refs.bib", c.bib);
    EXPECT_EQ(latex::run_synctex_inverse(root / "main.pdf", 1, x_, y_, "Gauss"), c.expect) << c.bbl;
  }
}

// Without SyncTeX data the text fallback stands in; with data nothing can read, the answer
// says the spot has no mapping.
TEST(SynctexWithoutData, FallbackAndErrors) {
  struct Case {
    const char* synctex;  // written beside the PDF as main.synctex, or nothing
    const char* hint;
    Json inverse;
  } cases[] = {
      {nullptr, "",
       {{"found", false}, {"error", "No .synctex.gz found \xE2\x80\x94 click Recompile (uses -synctex=1) for exact SyncTeX."}}},
      {nullptr, "bounded linear functional",
       {{"found", true}, {"relPath", "main.tex"}, {"line", 2}, {"snippet", "Let $f$ be a bounded linear functional on $M$."},
        {"fallback", "text"}}},
      {"not SyncTeX at all\n", "", {{"found", false}, {"error", "No SyncTeX mapping at this spot (try double-clicking directly on text)."}}},
      {"not SyncTeX at all\n", "bounded linear functional",
       {{"found", true}, {"relPath", "main.tex"}, {"line", 2}, {"snippet", "Let $f$ be a bounded linear functional on $M$."},
        {"fallback", "text"}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "main.tex", "\\begin{document}\nLet $f$ be a bounded linear functional on $M$.\n");
    write_file(dir / "main.pdf", "");
    if (c.synctex) write_file(dir / "main.synctex", c.synctex);
    EXPECT_EQ(latex::run_synctex_inverse(dir / "main.pdf", 1, 100, 100, c.hint), c.inverse) << (c.synctex ? c.synctex : "");
    EXPECT_EQ(latex::run_synctex_forward(dir / "main.pdf", "main.tex", 2, 1),
              (Json{{"found", false}, {"error", "No SyncTeX mapping found for this line (recompile with -synctex=1)."}}));
  }
}

// A SyncTeX file on which the parser library crashes (a fuzzer's find): the lookups answer
// that nothing maps, and the program goes on.
TEST(SynctexWithoutData, AFileThatCrashesTheParserIsRefused) {
  TempDir dir;
  write_file(dir / "main.tex", "\\begin{document}\nText.\n");
  write_file(dir / "main.pdf", "");
  fs::copy_file(fs::path(OSTRI_SOURCE_DIR) / "tests/fixtures/synctex/parser-crash.synctex", dir / "main.synctex");
  EXPECT_EQ(latex::run_synctex_forward(dir / "main.pdf", "main.tex", 2, 1),
            (Json{{"found", false}, {"error", "No SyncTeX mapping found for this line (recompile with -synctex=1)."}}));
  EXPECT_EQ(latex::run_synctex_inverse(dir / "main.pdf", 1, 100, 100, ""),
            (Json{{"found", false}, {"error", "No SyncTeX mapping at this spot (try double-clicking directly on text)."}}));
}

// Without the synctex program (which vets every SyncTeX file) the lookups say so, and the
// inverse one falls back to the text.
TEST(SynctexWithoutData, WithoutTheProgramForwardSaysSoAndInverseFallsBack) {
  TempDir dir, empty;
  fs::create_directories(empty / "bin");
  ScopedEnv path({{"PATH", (empty / "bin").string()}});
  write_file(dir / "main.tex", "Let $f$ be a bounded linear functional on $M$.\n");
  write_file(dir / "main.pdf", "");
  EXPECT_EQ(latex::run_synctex_forward(dir / "main.pdf", "main.tex", 1, 1),
            (Json{{"found", false}, {"error", "synctex binary not found"}}));
  EXPECT_EQ(latex::run_synctex_inverse(dir / "main.pdf", 1, 0, 0, "")["error"], "synctex binary not found");
  EXPECT_EQ(latex::run_synctex_inverse(dir / "main.pdf", 1, 0, 0, "bounded linear functional")["fallback"], "text");
}

// The spot as the synctex program reads its argument: pages below 1 are page 1, and a page
// or line past a C int wraps as the program's does.
TEST_F(CompiledDocument, PageAndLineArgumentsReadAsTheProgramReadsThem) {
  Json fwd = latex::run_synctex_forward(pdf(), "main.tex", 3, 0);
  double x = fwd["h"].get<double>() + 5, y = fwd["v"].get<double>() - 2;
  Json on_page_one = latex::run_synctex_inverse(pdf(), 1, x, y, "");
  ASSERT_EQ(on_page_one["line"], 3);
  EXPECT_EQ(latex::run_synctex_inverse(pdf(), 0, x, y, ""), on_page_one);
  EXPECT_EQ(latex::run_synctex_inverse(pdf(), -3, x, y, ""), on_page_one);
  EXPECT_EQ(latex::run_synctex_inverse(pdf(), (std::int64_t{1} << 32) + 1, x, y, ""), on_page_one);
  EXPECT_EQ(latex::run_synctex_forward(pdf(), "main.tex", (std::int64_t{1} << 32) + 6, 0),
            latex::run_synctex_forward(pdf(), "main.tex", 6, 0));
}

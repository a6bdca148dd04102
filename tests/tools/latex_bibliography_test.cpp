// Bibliographies and indexes with real TeX Live: when their programs run (decided from what
// the engine wrote, skipped when their input did not change), what a compile that leaves
// TeX asking for more reports, and agreement with latexmk on the same documents.
#include "latex/compile.hpp"

#include "latex_test_util.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>

using namespace testing_support;
using namespace latex_test;
namespace fs = std::filesystem;

namespace {

// The page count of the last "Output written on main.pdf (N pages" of a log; 0 for none.
int pages_in_log(const fs::path& log) {
  std::string text = read_file(log);
  std::smatch m;
  int pages = 0;
  std::regex written(R"(Output written on main\.pdf \((\d+) pages?)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), written); it != std::sregex_iterator(); ++it)
    pages = std::stoi((*it)[1]);
  return pages;
}

std::string messages(const std::vector<latex::Diagnostic>& items) {
  std::string out;
  for (const auto& d : items) out += d.file + ":" + std::to_string(d.line) + ": " + d.message + "\n";
  return out;
}

// A second page holds the bibliography: without it the document has one page.
const char* kBiberFromTheTree =
    "\\documentclass{article}\n\\usepackage[backend=biber]{biblatex}\n\\addbibresource{biblatex-examples.bib}\n"
    "\\begin{document}\nSee \\cite{knuth:ct:a} and \\cite{companion}.\n\\newpage\n\\printbibliography\n\\end{document}\n";
const char* kBibtexFromTheTree =
    "\\documentclass{article}\n\\begin{document}\nSee \\cite{book-full} and \\cite{article-full}.\n\\newpage\n"
    "\\bibliographystyle{plain}\n\\bibliography{xampl}\n\\end{document}\n";

}  // namespace

// biblatex's examples and classic documents cite databases that only the TeX tree holds.
TEST(Bibliographies, FromTheTeXTreeAgreeWithLatexmk) {
  struct Case {
    const char* what;
    const char* main;
    const char* program_banner;
    const char* entry;  // an entry of the built bibliography
  } cases[] = {
      {"biblatex with biber", kBiberFromTheTree, "This is Biber", "\\entry{knuth:ct:a}"},
      {"bibtex", kBibtexFromTheTree, "This is BibTeX", "\\bibitem{book-full}"},
  };
  for (const auto& c : cases) {
    TempDir ours, theirs;
    write_file(ours / "main.tex", c.main);
    write_file(theirs / "main.tex", c.main);
    auto r = latex::compile_project_latex(ours / "main.pdf", "auto", std::nullopt);
    EXPECT_TRUE(r.ok) << c.what << "\n" << messages(r.errors) << messages(r.warnings);
    EXPECT_EQ(count_of(r.log_tail, c.program_banner), 1u) << c.what;
    EXPECT_NE(read_file(ours / "main.bbl").find(c.entry), std::string::npos) << c.what;
    EXPECT_EQ(messages(r.warnings), "") << c.what;

    auto reference = latex::compile_project_latex(theirs / "main.pdf", "latexmk", std::nullopt);
    EXPECT_TRUE(reference.ok) << c.what << reference.log_tail;
    EXPECT_EQ(pages_in_log(ours / "main.log"), 2) << c.what;
    EXPECT_EQ(pages_in_log(ours / "main.log"), pages_in_log(theirs / "main.log")) << c.what;
  }
}

// TeX asking for biber at the end is no success, even though every run exited with 0.
TEST(Bibliographies, MissingBiberIsNoCleanSuccess) {
  TempDir dir, bin;
  fs::create_directories(bin.path());
  fs::create_symlink(fs::path("/usr/bin/pdflatex"), bin / "pdflatex");
  FakeTexOnPath env(bin / "unused", {});
  env.set("PATH", bin.path().string());
  write_file(dir / "main.tex", kBiberFromTheTree);
  auto r = latex::compile_project_latex(dir / "main.pdf", "pdflatex", std::nullopt);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.ok);
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors[0].message,
            "The bibliography is not complete: TeX asks for biber, which was not found on PATH or standard TeX "
            "Live/MiKTeX locations.");
  EXPECT_EQ(r.errors[0].file, "main.tex");
}

// A warm compile of an unchanged document runs the engine once; a change to what a program
// reads runs that program (and the engine after it) again, with the same results as a
// compile from scratch.
TEST(Bibliographies, ProgramsRunOnlyWhenTheirInputChanged) {
  TempDir dir;
  const std::string bib = "@book{knuth,\n author={Donald Knuth},\n title={The TeXbook},\n year={1984}\n}\n"
                          "@book{lamport,\n author={Leslie Lamport},\n title={LaTeX},\n year={1994}\n}\n";
  const std::string body =
      "\\documentclass{article}\n\\usepackage{makeidx}\n\\makeindex\n\\begin{document}\n"
      "\\section{One}\\label{one}\nApples\\index{apple} in section~\\ref{one}, see \\cite{knuth}.\n"
      "\\bibliographystyle{plain}\n\\bibliography{refs}\n\\printindex\n\\end{document}\n";
  write_file(dir / "refs.bib", bib);
  write_file(dir / "main.tex", body);

  auto edit = [&](const std::string& from, const std::string& to, const fs::path& file) {
    std::string text = read_file(file);
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    write_file(file, text.replace(at, from.size(), to));
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    size_t bibtex, makeindex, engine;
  } steps[] = {
      {"from scratch", [] {}, 1, 1, 3},
      {"nothing changed", [] {}, 0, 0, 1},
      {"nothing changed again", [] {}, 0, 0, 1},
      {"a database entry changed", [&] { edit("The TeXbook", "The TeXbook, new edition", dir / "refs.bib"); }, 1, 0, 2},
      // The new \bibcite reaches the text only in the run after the one that read the .bbl.
      {"a new citation", [&] { edit("\\cite{knuth}", "\\cite{knuth,lamport}", dir / "main.tex"); }, 1, 0, 3},
      {"a new index entry", [&] { edit("Apples\\index{apple}", "Apples\\index{apple} and pears\\index{pear}", dir / "main.tex"); },
       0, 1, 2},
      {"prose only", [&] { edit("Apples", "Green apples", dir / "main.tex"); }, 0, 0, 1},
      {"the index was deleted", [&] { fs::remove(dir / "main.ind"); }, 0, 1, 2},
      {"the bibliography was deleted", [&] { fs::remove(dir / "main.bbl"); }, 1, 0, 3},
  };
  for (const auto& step : steps) {
    step.change();
    auto r = latex::compile_project_latex(dir / "main.pdf", "pdflatex", std::nullopt);
    EXPECT_TRUE(r.ok) << step.what << "\n" << messages(r.errors) << messages(r.warnings);
    EXPECT_EQ(count_of(r.log_tail, "This is BibTeX"), step.bibtex) << step.what;
    EXPECT_EQ(count_of(r.log_tail, "This is makeindex"), step.makeindex) << step.what;
    EXPECT_EQ(count_of(r.log_tail, "This is pdfTeX"), step.engine) << step.what;
    EXPECT_EQ(messages(r.warnings), "") << step.what;
  }
  // What the skipping compiles built is what a compile from scratch builds.
  TempDir fresh;
  fs::copy_file(dir / "main.tex", fresh / "main.tex");
  fs::copy_file(dir / "refs.bib", fresh / "refs.bib");
  ASSERT_TRUE(latex::compile_project_latex(fresh / "main.pdf", "pdflatex", std::nullopt).ok);
  for (const char* out : {"main.bbl", "main.ind", "main.aux"}) EXPECT_EQ(read_file(dir / out), read_file(fresh / out)) << out;
  EXPECT_EQ(pages_in_log(dir / "main.log"), pages_in_log(fresh / "main.log"));
}

TEST(Bibliographies, BiberRunsAgainOnlyForNewCitations) {
  TempDir dir;
  write_file(dir / "main.tex", kBiberFromTheTree);
  struct Step {
    const char* what;
    const char* from;
    const char* to;
    size_t biber;
  } steps[] = {
      {"from scratch", nullptr, nullptr, 1},
      {"nothing changed", nullptr, nullptr, 0},
      {"prose only", "See ", "We see ", 0},
      {"a new citation", "\\cite{companion}", "\\cite{companion,aristotle:physics}", 1},
  };
  for (const auto& step : steps) {
    if (step.from) {
      std::string text = read_file(dir / "main.tex");
      write_file(dir / "main.tex", text.replace(text.find(step.from), std::string(step.from).size(), step.to));
    }
    auto r = latex::compile_project_latex(dir / "main.pdf", "pdflatex", std::nullopt);
    EXPECT_TRUE(r.ok) << step.what << "\n" << messages(r.errors) << messages(r.warnings);
    EXPECT_EQ(count_of(r.log_tail, "This is Biber"), step.biber) << step.what;
  }
  EXPECT_NE(read_file(dir / "main.bbl").find("Physics"), std::string::npos);
}

// After a fatal error is fixed, the first run of the recovery compile has no
// cross-references yet; the result shows what the last run left, not those warnings.
TEST(Bibliographies, ARecoveryCompileShowsOnlyTheLastRunsWarnings) {
  TempDir dir;
  std::string good = "\\documentclass{article}\n\\begin{document}\n\\section{A}\\label{a}\nSee \\ref{a} and \\ref{b}.\n"
                     "\\section{B}\\label{b}\n\\end{document}\n";
  std::string broken = good;
  broken.replace(broken.find("See"), 0, "\\input{missing-part}\n");
  write_file(dir / "main.tex", good);
  ASSERT_TRUE(latex::compile_project_latex(dir / "main.pdf", "pdflatex", std::nullopt).ok);
  write_file(dir / "main.tex", broken);
  auto failed = latex::compile_project_latex(dir / "main.pdf", "pdflatex", std::nullopt);
  ASSERT_FALSE(failed.ok);
  write_file(dir / "main.tex", good);
  auto r = latex::compile_project_latex(dir / "main.pdf", "pdflatex", std::nullopt);
  EXPECT_TRUE(r.ok) << messages(r.errors);
  EXPECT_GE(count_of(r.log_tail, "This is pdfTeX"), 2u) << "the first run had no cross-references";
  EXPECT_NE(r.log_tail.find("undefined"), std::string::npos);
  EXPECT_EQ(messages(r.warnings), "");
}

// Real documents of the kinds TeX Live's own manuals are: what is an error and where.
TEST(Bibliographies, ErrorsOfRealDocuments) {
  struct Case {
    const char* what;
    std::string main;
    bool ok;
    const char* errors;
  } cases[] = {
      // LaTeX 2.09's compatibility mode prints a "!!WARNING!!" banner.
      {"\\documentstyle", "\\documentstyle{article}\n\\begin{document}\nOld style.\n\\end{document}\n", true, ""},
      {"missing input", "\\documentclass{article}\n\\begin{document}\nx\n\n\n\n\n\\input{nothere.dtx}\n\\end{document}\n", false,
       "main.tex:8: LaTeX Error: File `nothere.dtx' not found.\nmain.tex:8: Emergency stop.\n"
       "main.tex:8: ==> Fatal error occurred, no output PDF file produced!\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "main.tex", c.main);
    auto r = latex::compile_project_latex(dir / "main.pdf", "pdflatex", std::nullopt);
    EXPECT_EQ(r.ok, c.ok) << c.what;
    EXPECT_EQ(messages(r.errors), c.errors) << c.what;
  }
}

// imakeidx cannot run makeindex itself without shell escape; its warning says so over
// three lines, all of which are kept.
TEST(Bibliographies, PackageWarningsKeepTheirContinuationLines) {
  TempDir dir;
  write_file(dir / "main.tex",
             "\\documentclass{article}\n\\usepackage{imakeidx}\n\\makeindex\n\\begin{document}\nA\\index{a}.\n"
             "\\printindex\n\\end{document}\n");
  auto r = latex::compile_project_latex(dir / "main.pdf", "pdflatex", std::nullopt);
  std::string all = messages(r.warnings);
  EXPECT_NE(all.find("Package imakeidx Warning: Remember to run (pdf)latex again after calling `makeindex main.idx' "
                     "or call (pdf)latex with -shell-escape."),
            std::string::npos)
      << all;
}

// imakeidx keeps an index a file; each one is built, and the document agrees with latexmk.
TEST(Bibliographies, EveryIndexOfTheDocumentIsBuilt) {
  const std::string main =
      "\\documentclass{article}\n\\usepackage{imakeidx}\n\\makeindex\n\\makeindex[name=names,title={Names}]\n"
      "\\begin{document}\nApples\\index{apple} by Newton\\index[names]{Newton}.\n\\printindex\n\\printindex[names]\n"
      "\\end{document}\n";
  TempDir ours, theirs;
  write_file(ours / "main.tex", main);
  write_file(theirs / "main.tex", main);
  auto r = latex::compile_project_latex(ours / "main.pdf", "pdflatex", std::nullopt);
  EXPECT_TRUE(r.ok) << messages(r.errors);
  EXPECT_NE(read_file(ours / "main.ind").find("apple"), std::string::npos);
  EXPECT_NE(read_file(ours / "names.ind").find("Newton"), std::string::npos);
  ASSERT_TRUE(latex::compile_project_latex(theirs / "main.pdf", "latexmk", std::nullopt).ok);
  EXPECT_EQ(pages_in_log(ours / "main.log"), pages_in_log(theirs / "main.log"));
}

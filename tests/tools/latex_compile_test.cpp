// The compile pipeline with real TeX Live on projects written at test time, and with the
// fake engine where the output must be scripted.
#include "latex/compile.hpp"

#include "core/clock.hpp"
#include "core/ids.hpp"

#include "latex_test_util.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace testing_support;
using namespace latex_test;
namespace fs = std::filesystem;

namespace {

// Flattens the fake engine's record into one comparable string. Testing rfind(prefix, 0) == 0 is a
// starts-with check, and 8 and 4 are the lengths of "program=" and "arg=". The lines
// program=bibtex, arg=--, arg=./main, end become "bibtex -- ./main;". Other lines, such as cwd= or
// path_head=, are dropped here, so a test that cares about them must read the record itself.
std::string runs_of(const fs::path& record) {
  // "program arg arg ...;" per run, from the fake's record file.
  std::string out, text = read_file(record);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("program=", 0) == 0) out += line.substr(8);
    else if (line.rfind("arg=", 0) == 0) out += " " + line.substr(4);
    else if (line == "end") out += ";";
  }
  return out;
}

}  // namespace

TEST(CompileRealTex, MinimalArticle) {
  TempDir dir;
  write_file(dir / "main.tex", kArticle);
  // The PDF need not exist yet: its path supplies the folder and the output name. With
  // std::nullopt the compile picks the main source itself.
  auto r = latex::compile_project_latex(dir / "main.pdf", "auto", std::nullopt);
  Json j = r.to_json();
  EXPECT_EQ(j["ok"], true) << j.dump(1);
  EXPECT_EQ(j["engine"], "pdflatex");
  EXPECT_EQ(j["exitCode"], 0);
  EXPECT_EQ(j["mainTex"], "main.tex");
  EXPECT_EQ(j["pdfUpdated"], true);
  EXPECT_GT(j["pdfSize"].get<double>(), 0);
  // This is an exact comparison of doubles, so the result must carry the modification time in the
  // same conversion that state::mtime_f64 uses, unrounded, and taken after the last write of the
  // PDF.
  EXPECT_EQ(j["pdfMtime"], state::mtime_f64(dir / "main.pdf"));
  EXPECT_EQ(j["errors"], Json::array());
  // The engine prints its banner once a run, so counting banners counts runs. An article without
  // labels, citations or index must settle in one.
  EXPECT_EQ(count_of(j["logTail"], "This is pdfTeX"), 1u);
  EXPECT_TRUE(fs::is_regular_file(dir / "main.synctex.gz"));
  EXPECT_FALSE(j.contains("error"));

  // Nothing changed: a second compile rewrites the PDF, so it is still reported updated.
  auto again = latex::compile_project_latex(dir / "main.pdf", "pdflatex", std::nullopt);
  EXPECT_TRUE(again.ok);
}

TEST(CompileRealTex, UndefinedMacroInAnInputFile) {
  TempDir dir;
  write_file(dir / "main.tex", "\\documentclass{article}\n\\begin{document}\n\\input{chapters/intro}\n\\end{document}\n");
  write_file(dir / "chapters/intro.tex", "1\n2\n3\n4\n5\n6\nSome \\undefinedmacro here.\n");
  auto r = latex::compile_project_latex(dir / "main.pdf", "auto", std::nullopt);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.errors.size(), 1u) << r.to_json().dump(1);
  EXPECT_EQ(r.errors[0].file, "chapters/intro.tex");
  EXPECT_EQ(r.errors[0].line, 7);
  // TeX prints the message and the offending source text on separate log lines. The expected
  // message joins them, so the reader sees which macro is unknown.
  EXPECT_EQ(r.errors[0].message, "Undefined control sequence: \\undefinedmacro");
  EXPECT_EQ(r.errors[0].severity, "error");
}

// TeX breaks log lines after 79 columns; a long file name puts the message past the break.
TEST(CompileRealTex, WrappedErrorLinesAndWarningsOnTheirInputLines) {
  TempDir dir;
  // The lengths matter. The section path has 51 characters, ":3: " adds 4 and "LaTeX Error:
  // Environment " adds 25, which is 80, so the line breaks before this name even begins. For the
  // warning, "LaTeX Warning: Reference `" takes 26 columns and the label 60, so that break falls
  // inside the label. Shorter strings would stop testing the rejoining.
  const std::string env = "anenvironmentnamelongenoughthatthelatexerrorlinewraps";
  const std::string label = "a-label-long-enough-to-push-the-warning-past-the-last-column";
  const std::string section = "sections/a-section-file-with-a-rather-long-name.tex";
  write_file(dir / "main.tex", "\\documentclass{article}\n\\begin{document}\n\\input{sections/a-section-file-with-a-rather-long-name}\n"
                               "See \\ref{" + label + "}.\n\\end{document}\n");
  write_file(dir / section, "First line.\n\n\\begin{" + env + "}\nx\n\\end{" + env + "}\n");
  auto r = latex::compile_project_latex(dir / "main.pdf", "pdflatex", std::nullopt);
  ASSERT_EQ(r.errors.size(), 2u) << r.to_json().dump(1);
  EXPECT_EQ(r.errors[0].file, section);
  EXPECT_EQ(r.errors[0].line, 3);
  EXPECT_EQ(r.errors[0].message, "LaTeX Error: Environment " + env + " undefined.");
  EXPECT_EQ(r.errors[1].line, 5);
  EXPECT_EQ(r.errors[1].message, "LaTeX Error: \\begin{document} ended by \\end{" + env + "}.");

  // Only line and text are copied, so the comparison below covers the number and order of the
  // warnings as well as their content.
  std::vector<std::pair<long long, std::string>> warnings;
  for (const auto& w : r.warnings) warnings.emplace_back(w.line, w.message);
  EXPECT_EQ(warnings, (std::vector<std::pair<long long, std::string>>{
                          {4, "LaTeX Warning: Reference `" + label + "' on page 1 undefined on input line 4."},
                          {0, "LaTeX Warning: There were undefined references."}}));
}

// Each engine breaks a line with accented letters its own way (pdfTeX inside a character,
// XeTeX by characters, LuaTeX before a character); the message comes out whole.
TEST(CompileRealTex, WrappedLinesWithAccentsInEveryEngine) {
  // The single-byte "a" sets the alignment for pdfTeX. "./main.tex:3: " is 14 bytes and "LaTeX
  // Error: Environment " is 25, so with the "a" 40 bytes come before the first two-byte letter.
  // Those letters then start on odd bytes, and a break after byte 79 separates the two halves of
  // one. Changing the file name or the prefix length can lose this case.
  std::string env = "a";
  for (int i = 0; i < 60; ++i) env += "\xC3\xA9";
  for (const char* engine : {"pdflatex", "xelatex", "lualatex"}) {
    // A new folder for each engine keeps the .aux and .log of one from influencing the next.
    TempDir dir;
    write_file(dir / "main.tex", "\\documentclass{article}\n\\begin{document}\n\\begin{" + env + "}\n\\end{" + env +
                                     "}\n\\end{document}\n");
    auto r = latex::compile_project_latex(dir / "main.pdf", engine, std::nullopt);
    // Stops before errors[0] is read from an empty vector. The exact count is checked only after
    // the first message, so a badly joined line is reported by its text first.
    ASSERT_FALSE(r.errors.empty()) << engine << r.to_json().dump(1);
    EXPECT_EQ(r.errors[0].message, "LaTeX Error: Environment " + env + " undefined.") << engine;
    EXPECT_EQ(r.errors[0].line, 3) << engine;
    ASSERT_EQ(r.errors.size(), 2u) << engine << r.to_json().dump(1);
    EXPECT_EQ(r.errors[1].message, "LaTeX Error: \\begin{document} ended by \\end{" + env + "}.") << engine;
  }
}

TEST(CompileRealTex, BibtexProject) {
  TempDir dir;
  write_file(dir / "refs.bib", "@book{knuth,\n author={Donald Knuth},\n title={The TeXbook},\n year={1984}\n}\n");
  write_file(dir / "main.tex",
             "\\documentclass{article}\n\\begin{document}\nSee \\cite{knuth}.\n"
             "\\bibliographystyle{plain}\n\\bibliography{refs}\n\\end{document}\n");
  auto r = latex::compile_project_latex(dir / "main.pdf", "auto", std::nullopt);
  EXPECT_TRUE(r.ok) << r.to_json().dump(1);
  // Output of the bibliography program is part of the log tail along with the engine's. One banner
  // means BibTeX was not repeated on the later engine runs.
  EXPECT_EQ(count_of(r.log_tail, "This is BibTeX"), 1u);
  EXPECT_NE(read_file(dir / "main.bbl").find("TeXbook"), std::string::npos);
}

TEST(CompileRealTex, BiberProject) {
  TempDir dir;
  write_file(dir / "refs.bib", "@book{knuth,\n author={Donald Knuth},\n title={The TeXbook},\n year={1984}\n}\n");
  // With this backend biblatex writes a .bcf control file, which is what leads the compile to
  // biber instead of bibtex. The .bbl checked below is the file biber makes from it.
  write_file(dir / "main.tex",
             "\\documentclass{article}\n\\usepackage[backend=biber]{biblatex}\n\\addbibresource{refs.bib}\n"
             "\\begin{document}\nSee \\cite{knuth}.\n\\printbibliography\n\\end{document}\n");
  auto r = latex::compile_project_latex(dir / "main.pdf", "auto", std::nullopt);
  EXPECT_TRUE(r.ok) << r.to_json().dump(1);
  EXPECT_NE(r.log_tail.find("Biber"), std::string::npos);
  EXPECT_NE(read_file(dir / "main.bbl").find("TeXbook"), std::string::npos);
}

TEST(CompileRealTex, FontspecChoosesXelatex) {
  TempDir dir;
  write_file(dir / "main.tex", "\\documentclass{article}\n\\usepackage{fontspec}\n\\begin{document}\nHi.\n\\end{document}\n");
  auto r = latex::compile_project_latex(dir / "main.pdf", "auto", std::nullopt);
  EXPECT_EQ(r.engine, "xelatex");
  // fontspec refuses to load under pdfTeX, so success here also confirms that the reported engine
  // is the one that really ran.
  EXPECT_TRUE(r.ok) << r.to_json().dump(1);
  EXPECT_TRUE(r.pdf_updated);
}

// A manual that names a package in its prose is still a pdfLaTeX document.
TEST(CompileRealTex, PackageNamedInProseKeepsPdflatex) {
  TempDir dir;
  write_file(dir / "main.tex",
             "\\documentclass{article}\n\\newcommand\\Pkg[1]{\\textsf{#1}}\n% \\usepackage{fontspec} for XeLaTeX\n"
             "\\begin{document}\nThe \\Pkg{fontspec} package needs XeLaTeX.\n\\end{document}\n");
  auto r = latex::compile_project_latex(dir / "main.pdf", "auto", std::nullopt);
  EXPECT_EQ(r.engine, "pdflatex");
  EXPECT_TRUE(r.ok) << r.to_json().dump(1);
}

TEST(CompileRealTex, MagicCommentOnLineTwoNotOnLine36) {
  TempDir dir;
  write_file(dir / "main.tex", std::string("% !TEX encoding = UTF-8\n% !TEX program = lualatex\n") + kArticle);
  auto r = latex::compile_project_latex(dir / "main.pdf", "auto", std::nullopt);
  EXPECT_EQ(r.engine, "lualatex");
  EXPECT_TRUE(r.ok) << r.to_json().dump(1);

  std::string late;
  for (int i = 0; i < 35; ++i) late += "%\n";
  write_file(dir / "main.tex", late + "% !TEX program = lualatex\n" + kArticle);
  EXPECT_EQ(latex::compile_project_latex(dir / "main.pdf", "auto", std::nullopt).engine, "pdflatex");
}

TEST(CompileRealTex, LabelsProjectRunsTheEngineTwice) {
  TempDir dir;
  write_file(dir / "main.tex",
             "\\documentclass{article}\n\\begin{document}\n\\section{A}\\label{sec:a}\nSee \\ref{sec:a}.\n\\end{document}\n");
  auto r = latex::compile_project_latex(dir / "main.pdf", "auto", std::nullopt);
  EXPECT_TRUE(r.ok);
  // The first run writes the label to the .aux and the second resolves the reference. Exactly two
  // banners show that the rerun happened and that no third run followed once the labels were
  // stable.
  EXPECT_EQ(count_of(r.log_tail, "This is pdfTeX"), 2u);
}

TEST(CompileRealTex, DocumentWithAnIndexGetsIt) {
  TempDir dir;
  write_file(dir / "main.tex",
             "\\documentclass{article}\n\\usepackage{makeidx}\n\\makeindex\n\\begin{document}\n"
             "Apples\\index{apple} and pears\\index{pear}.\n\\printindex\n\\end{document}\n");
  auto r = latex::compile_project_latex(dir / "main.pdf", "auto", std::nullopt);
  EXPECT_TRUE(r.ok) << r.to_json().dump(1);
  EXPECT_NE(read_file(dir / "main.ind").find("\\item pear"), std::string::npos);
  // The index starts a page of its own: the last engine run typeset it.
  std::string tail = r.log_tail;
  // Searching from the end picks the line of the last run, since earlier runs print the same line
  // with their own page count. The guard below matters because compare() throws when given npos as
  // its start.
  size_t last = tail.rfind("Output written on main.pdf (");
  ASSERT_NE(last, std::string::npos) << tail;
  // 36 is the length of the expected text: 28 characters up to the parenthesis and 8 for "2
  // pages,". It has to change together with the string.
  EXPECT_EQ(tail.compare(last, 36, "Output written on main.pdf (2 pages,"), 0) << tail.substr(last, 60);
  EXPECT_EQ(count_of(tail, "This is makeindex"), 1u);
}

TEST(CompileFailures, BeforeAnyRun) {
  TempDir dir, empty_bin;
  // An unrelated file makes the folder non-empty but still without a source.
  write_file(dir / "notes.txt", "");
  auto none = latex::compile_project_latex(dir / "main.pdf", "auto", std::nullopt).to_json();
  // Comparing the whole object also proves what is absent: a compile that stops before running
  // anything reports no engine, exit code or log.
  EXPECT_EQ(none, (Json{{"ok", false}, {"error", "No .tex file found in PDF directory."}, {"errors", Json::array()},
                        {"warnings", Json::array()}}));

  write_file(dir / "main.tex", kArticle);
  EXPECT_EQ(latex::compile_project_latex(dir / "main.pdf", "auto", "../x.tex").error, "Invalid relative path.");
  EXPECT_EQ(latex::compile_project_latex(dir / "main.pdf", "auto", "other.tex").error, "File not found: other.tex");

  FakeTexOnPath env(empty_bin / "bin", {});
  // Set after the helper is constructed, so this value is the one in force. It replaces the whole
  // search path with an empty folder, which hides a real xelatex installed elsewhere on PATH.
  env.set("PATH", (empty_bin / "bin").string());
  EXPECT_EQ(latex::compile_project_latex(dir / "main.pdf", "xelatex", std::nullopt).error,
            "LaTeX compiler 'xelatex' not found on PATH or standard TeX Live/MiKTeX locations.");
}

TEST(CompileFakeEngine, RunSequences) {
  struct Case {
    const char* what;
    // These are written into the project before the compile and play the part of the engine's
    // output. The .aux, .bcf and .idx contents decide which helper programs must follow.
    std::vector<std::pair<std::string, std::string>> files;
    // Text the fake engine prints. It steers the compile too: "Undefined control sequence" alone
    // suppresses the bibliography step, but with "Citation" beside it bibtex is run again.
    const char* say;
    // With latexmk one run is expected even when the output asks for a rerun or an index exists,
    // because latexmk handles both itself.
    const char* engine;
    // "P;" is shorthand for one full pdflatex command and is expanded before the comparison. Other
    // programs are spelled out.
    const char* runs;
    // Back-dating a file marks it as stale, and a stale .bcf or .idx must not start biber or
    // makeindex.
    const char* written_an_hour_ago = nullptr;  // a file an earlier compile left
    // The default exceeds the run limit, so it means on all runs. With 3 in the index case, runs
    // one to three ask for another: bibtex follows the first, makeindex the second, a plain rerun
    // the third, and the silent fourth ends it.
    int say_runs = 1000;                        // how many engine runs say it
  } cases[] = {
      {"plain", {}, "", "auto",
       "pdflatex -no-shell-escape -interaction=nonstopmode -file-line-error -synctex=1 -- ./main.tex;"},
      {"latexmk", {}, "Rerun to get", "latexmk",
       "latexmk -norc -pdf -interaction=nonstopmode -file-line-error -synctex=1 -latexoption=-no-shell-escape ./main.tex;"},
      {"labels rerun once", {}, "Label(s) may have changed", "auto", "P;P;", nullptr, 1},
      {"reruns while TeX asks", {}, "Label(s) may have changed", "auto", "P;P;P;", nullptr, 2},
      // Whether a bibliography is built is decided from what the engine wrote, wherever the
      // database lies: \bibdata with \citation in the .aux, or a fresh .bcf.
      {"bibtex, with no .bib in the project (the TeX tree's)", {{"main.aux", "\\citation{x}\n\\bibdata{xampl}"}}, "",
       "auto", "P;bibtex -- ./main;P;"},
      {"citations in an included chapter's aux",
       {{"main.aux", "\\bibdata{refs}\n\\@input{ch/one.aux}"}, {"ch/one.aux", "\\citation{x}"}}, "", "auto",
       "P;bibtex -- ./main;P;"},
      {"citations without a database", {{"refs.bib", ""}, {"main.aux", "\\citation{x}"}}, "Citation `x' undefined", "auto",
       "P;"},
      {"a database without citations", {{"refs.bib", ""}, {"main.aux", "\\bibdata{refs}"}}, "", "auto", "P;"},
      {"biber on a fresh bcf", {{"main.bcf", "<bcf:controlfile/>"}, {"main.aux", "\\citation{x}\n\\bibdata{refs}"}}, "",
       "auto", "P;biber -- ./main;P;"},
      {"a bcf an earlier compile left", {{"main.bcf", "<bcf:controlfile/>"}}, "", "auto", "P;", "main.bcf"},
      {"undefined control sequence", {{"main.aux", "\\citation{x}\n\\bibdata{refs}"}}, "Undefined control sequence",
       "auto", "P;"},
      {"undefined, but a citation too", {{"main.aux", "\\citation{x}\n\\bibdata{refs}"}},
       "Undefined control sequence; Citation", "auto", "P;bibtex -- ./main;P;"},
      {"index entries", {{"main.idx", "\\indexentry{x}{1}"}}, "", "auto", "P;makeindex ./main.idx;P;"},
      {"index after the bibliography, then the rerun",
       {{"main.aux", "\\citation{x}\n\\bibdata{refs}"}, {"main.idx", "\\indexentry{x}{1}"}},
       "Label(s) may have changed", "auto", "P;bibtex -- ./main;P;makeindex ./main.idx;P;P;", nullptr, 3},
      {"empty index file", {{"main.idx", ""}}, "", "auto", "P;"},
      // imakeidx writes one file an index, named in its \makeindex.
      {"every index the engine wrote",
       {{"zz-names.idx", "\\indexentry{y}{1}"}, {"main.idx", "\\indexentry{x}{1}"}, {"a-old.idx", "\\indexentry{z}{1}"}},
       "", "auto", "P;makeindex ./main.idx;makeindex ./zz-names.idx;P;", "a-old.idx"},
      {"index file an earlier compile left", {{"main.idx", "\\indexentry{x}{1}"}}, "", "auto", "P;", "main.idx"},
      {"latexmk makes its own index", {{"main.idx", "\\indexentry{x}{1}"}}, "", "latexmk",
       "latexmk -norc -pdf -interaction=nonstopmode -file-line-error -synctex=1 -latexoption=-no-shell-escape ./main.tex;"},
  };
  // Compared as text, so the order of the flags counts. The "--" ends option parsing, and the "./"
  // keeps the file name from looking like an option or a format.
  const std::string p = "pdflatex -no-shell-escape -interaction=nonstopmode -file-line-error -synctex=1 -- ./main.tex";
  for (const auto& c : cases) {
    TempDir dir;
    // All helpers are faked in every case, so one that should not run would show up in the record
    // instead of merely not being found.
    FakeTexOnPath env(dir / "bin", {"pdflatex", "latexmk", "bibtex", "biber", "makeindex"});
    env.set("TEX_FAKE_RECORD", (dir / "record").string());
    env.set("TEX_FAKE_SAY", c.say);
    env.set("TEX_FAKE_SAY_RUNS", std::to_string(c.say_runs));
    // The project sits in its own subfolder, leaving the fake programs and the record outside the
    // tree being compiled.
    fs::path root = dir / "proj";
    write_file(root / "main.tex", kArticle);
    for (const auto& [name, body] : c.files) write_file(root / name, body);
    // This must come after the files are written, since writing resets the modification time.
    if (c.written_an_hour_ago)
      fs::last_write_time(root / c.written_an_hour_ago, fs::file_time_type::clock::now() - std::chrono::hours(1));
    auto r = latex::compile_project_latex(root / "main.pdf", c.engine, std::nullopt);
    // Works on plain text because the command holds no "$", which regex_replace would treat as a
    // reference in the replacement.
    std::string expect = std::regex_replace(std::string(c.runs), std::regex("P;"), p + ";");
    EXPECT_EQ(runs_of(dir / "record"), expect) << c.what;
    EXPECT_TRUE(r.ok) << c.what;
    // No PDF results from the fake, yet the compile counts as ok: the update flag and size are
    // reported separately from success.
    EXPECT_FALSE(r.pdf_updated) << c.what;
    EXPECT_EQ(r.pdf_size, 0u);
    // Every run works in the project root with its own folder first on PATH and openout_any=p.
    std::string record = read_file(dir / "record");
    // Equal counts show that each recorded run has the right folder without parsing the runs
    // apart. The sequence check above already rules out an empty record, where 0 would equal 0.
    EXPECT_EQ(count_of(record, "cwd=" + root.string() + "\n"), count_of(record, "program=")) << c.what;
    EXPECT_EQ(count_of(record, "openout_any=p\n"), count_of(record, "program="));
    EXPECT_EQ(count_of(record, "path_head=" + (dir / "bin").string() + "\n"), count_of(record, "program="));
  }
}

// latexmk's limit: a document whose cross-references never settle is not a success.
TEST(CompileFakeEngine, ReferencesThatNeverSettleStopAtFiveRuns) {
  TempDir dir;
  FakeTexOnPath env(dir / "bin", {"pdflatex"});
  env.set("TEX_FAKE_RECORD", (dir / "record").string());
  env.set("TEX_FAKE_SAY", "LaTeX Warning: Label(s) may have changed. Rerun to get cross-references right.");
  write_file(dir / "proj/main.tex", kArticle);
  auto r = latex::compile_project_latex(dir / "proj/main.pdf", "auto", std::nullopt);
  // The limit counts all engine runs, so this is the first run and four reruns.
  EXPECT_EQ(count_of(read_file(dir / "record"), "program=pdflatex\n"), 5u);
  EXPECT_FALSE(r.ok);
  // The engine itself exits with 0. The failure comes only from the error the compile adds, so
  // callers must look at ok and not at the exit code alone.
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors[0].message, "Cross-references are not settled: TeX still asks for another run after 5 runs.");
}

TEST(CompileFakeEngine, LogTailAndErrorCap) {
  TempDir dir;
  FakeTexOnPath env(dir / "bin", {"pdflatex"});
  write_file(dir / "main.tex", kArticle);

  env.set("TEX_FAKE_MODE", "long");
  auto r = latex::compile_project_latex(dir / "main.pdf", "auto", std::nullopt);
  EXPECT_EQ(r.log_tail.size(), 12001u);
  // Together with the size this checks which part of a long log is kept: the end, where TeX
  // reports its outcome.
  EXPECT_EQ(r.log_tail.back(), 'Z');

  env.set("TEX_FAKE_MODE", "errors");
  r = latex::compile_project_latex(dir / "main.pdf", "auto", std::nullopt);
  EXPECT_EQ(r.errors.size(), 40u);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(r.ok);
}

TEST(CompileFakeEngine, ALoopingEngineIsStoppedAtTheTimeLimit) {
  TempDir dir;
  FakeTexOnPath env(dir / "bin", {"pdflatex"});
  env.set("TEX_FAKE_MODE", "loop");
  env.set("TEX_FAKE_RECORD", (dir / "pid").string());
  write_file(dir / "main.tex", kArticle);
  // A monotonic clock, so a change of the system time during the test cannot distort the
  // measurement.
  auto start = std::chrono::steady_clock::now();
  auto r = latex::compile_project_latex(dir / "main.pdf", "auto", std::nullopt,
                                        latex::CompileOptions{std::chrono::milliseconds(1000)});
  // Far above the one-second limit to tolerate slow machines, while still failing if the compile
  // waited on the endless engine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  Json j = r.to_json();
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["timedOut"], true);
  EXPECT_EQ(j["error"], "pdflatex did not finish within 1 s and was stopped.");
  EXPECT_EQ(j["engine"], "pdflatex");
  // Output is still returned after a timeout, along with the engine name, so the user can see
  // where it hung.
  EXPECT_TRUE(j.contains("logTail"));
}

TEST(CompileLatexTool, EnvelopeThroughTheHost) {
  TempDir data, proj;
  write_file(proj / "main.tex", kArticle);
  write_file(proj / "main.pdf", "");  // the tool compiles an open PDF's project
  write_file(proj / "empty/readme.txt", "");
  // Answers are matched to requests by position: an existing PDF, a missing one beside a source of
  // another name, a missing one in a folder without sources, and a folder. Reordering them means
  // renumbering the checks below.
  auto run = run_host_batch(data.path(), {
                                             tool_request("compile_latex", {{"path", (proj / "main.pdf").string()}}),
                                             tool_request("compile_latex", {{"path", (proj / "nothing.pdf").string()}}),
                                             tool_request("compile_latex", {{"path", (proj / "empty").string() + "/x.pdf"}}),
                                             tool_request("compile_latex", {{"path", (proj / "empty").string()}}),
                                         });
  // An assertion and not an expectation, because the indexing below would be invalid with fewer
  // answers. The host's stderr is printed to explain a crash.
  ASSERT_EQ(run.answers.size(), 4u) << run.stderr_text;
  const Json& ok = run.answers[0]["ok"];
  ASSERT_TRUE(ok.is_object()) << run.answers[0].dump();
  // The duration varies, so only its form is matched. regex_match must cover the entire text,
  // which also pins the wording around it.
  EXPECT_TRUE(std::regex_match(ok["content"][0]["text"].get<std::string>(),
                               std::regex(R"(LaTeX compile \(pdflatex\) succeeded in \d+ ms\.)")));
  EXPECT_EQ(ok["structuredContent"]["ok"], true);
  EXPECT_FALSE(ok.contains("isError"));

  const Json& missing = run.answers[1]["ok"];
  // A bad path is a failure of the tool call and sets isError, even though the folder of
  // nothing.pdf does contain main.tex.
  EXPECT_EQ(missing["isError"], true);
  EXPECT_EQ(missing["structuredContent"], (Json{{"ok", false}, {"error", "Invalid PDF path."}, {"errors", Json::array()},
                                                {"warnings", Json::array()}}));
  EXPECT_EQ(run.answers[2]["ok"]["isError"], true);

  // A folder names the project of its parent: the sources of `proj` are compiled.
  const Json& folder = run.answers[3]["ok"];
  EXPECT_EQ(folder["structuredContent"]["mainTex"], "main.tex");
}

// The editor may name the source itself; the answer is about the PDF the compile made.
TEST(CompileLatexTool, ASourceAsPathReportsItsPdf) {
  TempDir data, proj;
  write_file(proj / "main.tex", kArticle);
  auto st = make_state(data.path());
  Json r = call_tool(st, "compile_latex", {{"path", (proj / "main.tex").string()}})["structuredContent"];
  ASSERT_EQ(r["ok"], true) << r.dump(1);
  EXPECT_EQ(r["pdfUpdated"], true);
  // Size and time are read back from the PDF on disk. Values taken from main.tex, the path that
  // was passed, would not match.
  EXPECT_EQ(r["pdfSize"], fs::file_size(proj / "main.pdf"));
  EXPECT_EQ(r["pdfMtime"], state::mtime_f64(proj / "main.pdf"));
}

// pdfLaTeX removes main.pdf after a fatal error; the author must still save the fix and
// compile it, through the same `path`.
TEST(CompileLatexTool, SavingAndCompilingGoOnWhileThePdfIsGone) {
  TempDir data, proj;
  const std::string good = kArticle;
  // A page shipped before the fatal error: pdfTeX had opened the PDF and removes it.
  const std::string broken =
      "\\documentclass{article}\n\\begin{document}\nHello world.\n\\newpage\n\\input{missing}\n\\end{document}\n";
  write_file(proj / "main.tex", good);
  // Makes the PDF that the broken compile will then remove. Without it, the later requests would
  // not exercise a PDF that existed and disappeared.
  auto first = latex::compile_project_latex(proj / "main.pdf", "auto", std::nullopt);
  ASSERT_TRUE(first.ok);
  const std::string pdf = (proj / "main.pdf").string();
  // The base hash is that of the text being replaced. The first save goes from good to broken and
  // the second from broken to good, so the second also depends on the first having reached the
  // disk unchanged.
  auto save = [&](const std::string& text, const std::string& base) {
    return tool_request("write_tex_file",
                        {{"path", pdf}, {"relPath", "main.tex"}, {"content", text}, {"baseHash", base}});
  };
  // The order is the scenario: the second request removes the PDF, the next five work while it is
  // gone, and the last one brings it back.
  auto run = run_host_batch(data.path(), {
                                             save(broken, state::sha16_hex(good)),
                                             tool_request("compile_latex", {{"path", pdf}}),
                                             tool_request("read_tex_file", {{"path", pdf}}),
                                             tool_request("list_tex_files", {{"path", pdf}}),
                                             tool_request("get_workspace_state", {{"path", pdf}}),
                                             tool_request("list_tex_snapshots", {{"path", pdf}}),
                                             save(good, state::sha16_hex(broken)),
                                             tool_request("compile_latex", {{"path", pdf}}),
                                         });
  ASSERT_EQ(run.answers.size(), 8u) << run.stderr_text;
  EXPECT_EQ(run.answers[0]["ok"]["structuredContent"]["saved"], true) << run.answers[0].dump();
  const Json& failed = run.answers[1]["ok"]["structuredContent"];
  EXPECT_EQ(failed["ok"], false) << failed.dump(1);
  EXPECT_EQ(failed["errors"][0]["message"], "LaTeX Error: File `missing.tex' not found.");
  // This is the precondition for the answers that follow. If the PDF had survived, they would pass
  // without testing anything about a missing one.
  EXPECT_EQ(failed["pdfSize"], 0) << "the failed compile left the PDF in place";
  EXPECT_EQ(run.answers[2]["ok"]["structuredContent"]["content"], broken) << run.answers[2].dump();
  EXPECT_EQ(run.answers[3]["ok"]["structuredContent"]["mainTex"], "main.tex") << run.answers[3].dump();
  EXPECT_EQ(run.answers[4]["ok"]["structuredContent"]["mainTex"], "main.tex") << run.answers[4].dump();
  // The snapshot of the first save is found under the same PDF while it is gone.
  EXPECT_EQ(run.answers[5]["ok"]["structuredContent"]["snapshots"].size(), 1u) << run.answers[5].dump();
  EXPECT_EQ(run.answers[6]["ok"]["structuredContent"]["saved"], true) << run.answers[6].dump();
  EXPECT_EQ(run.answers[7]["ok"]["structuredContent"]["ok"], true) << run.answers[7].dump();
  EXPECT_EQ(run.answers[7]["ok"]["structuredContent"]["pdfUpdated"], true);
  // The final text must equal the original byte for byte, showing that neither save altered line
  // ends or content.
  EXPECT_EQ(read_file(proj / "main.tex"), good);
  EXPECT_TRUE(fs::is_regular_file(proj / "main.pdf"));
}

TEST(CompileLatexTool, ProjectWithoutTexIsASuccessEnvelope) {
  TempDir data, proj;
  // An empty PDF is enough, because the path has to name an existing file but its content does not
  // matter for this outcome.
  write_file(proj / "paper.pdf", "");
  auto st = make_state(data.path());
  // The engine is a number here. A value that is not a string is treated like "auto", as the
  // answer's text shows, and does not make the call fail.
  Json r = call_tool(st, "compile_latex", {{"path", (proj / "paper.pdf").string()}, {"engine", 5}});
  // The duration can be compared exactly because no program was started.
  EXPECT_EQ(r["content"][0]["text"], "LaTeX compile (auto) finished with errors in 0 ms.");
  EXPECT_EQ(r["structuredContent"]["error"], "No .tex file found in PDF directory.");
  // Finding no source is a result of the compile and not a failed call: it is told through ok and
  // error in the structured content, unlike an invalid path, which sets isError.
  EXPECT_FALSE(r.contains("isError"));
}

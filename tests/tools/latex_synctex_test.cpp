// SyncTeX in both directions on documents compiled at test time with real TeX, and the
// answer forms real TeX cannot be made to print through a fake synctex.
#include "latex/compile.hpp"
#include "latex/synctex.hpp"

#include "latex_test_util.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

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

TEST(SynctexFake, AnswerFormsOfView) {
  struct Case {
    const char* output;
    Json expect;
  } cases[] = {
      {"SyncTeX result begin\nPage:2.5\nx: abc\nx:+5\ny:1e2\nh:inf\nW:3\nSyncTeX result end\nPage:9\n",
       {{"found", true}, {"page", 3}, {"x", 5.0}, {"y", 100.0}, {"h", nullptr}, {"v", nullptr}, {"width", 3.0},
        {"height", nullptr}}},
      {"SyncTeX result begin\r\n Page: -4 \r\nH:7\r\n",
       {{"found", true}, {"page", 1}, {"x", nullptr}, {"y", nullptr}, {"h", nullptr}, {"v", nullptr},
        {"width", nullptr}, {"height", 7.0}}},
      {"SyncTeX result begin\nPage: none\nSyncTeX result end\n",
       {{"found", false}, {"error", "SyncTeX did not return a page number."}}},
      {"SyncTeX result begin\nSyncTeX result end\nPage:1\n",
       {{"found", false}, {"error", "SyncTeX did not return a page number."}}},
      {"Page:1\n", {{"found", false}, {"error", "No SyncTeX mapping found for this line (recompile with -synctex=1)."}}},
      {"", {{"found", false}, {"error", "No SyncTeX mapping found for this line (recompile with -synctex=1)."}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    FakeTexOnPath env(dir / "bin", {"synctex"});
    env.set("TEX_FAKE_MODE", "print");
    env.set("TEX_FAKE_OUTPUT", write_file(dir / "answer", c.output).string());
    env.set("TEX_FAKE_RECORD", (dir / "record").string());
    write_file(dir / "proj/main.tex", "");
    write_file(dir / "proj/main.pdf", "");
    EXPECT_EQ(latex::run_synctex_forward(dir / "proj/main.pdf", "main.tex", 12, 5), c.expect) << c.output;
    std::string record = read_file(dir / "record");
    EXPECT_EQ(record.rfind("arg=view\narg=-i\narg=12:5:" + (dir / "proj/main.tex").string() + "\narg=-o\narg=./main.pdf\n", 0),
              0u)
        << record;
  }
}

TEST(SynctexFake, AnswerFormsOfEdit) {
  struct Case {
    const char* output;
    const char* hint;
    bool synctex_beside;
    Json expect;
  } cases[] = {
      {"SyncTeX result begin\nInput:main.tex\nLine:+2\nSyncTeX result end\n", "", false,
       {{"found", true}, {"relPath", "main.tex"}, {"line", 2}, {"snippet", "Second line."}}},
      {"SyncTeX result begin\nInput:x.tex\nLine:9\nInput:$ROOT/main.tex\nLine:0\n", "", false,
       {{"found", true}, {"relPath", "main.tex"}, {"line", 1}, {"snippet", "First line."}}},
      {"SyncTeX result begin\nInput:main.tex\nLine:abc\n", "", false,
       {{"found", true}, {"relPath", "main.tex"}, {"line", 1}, {"snippet", "First line."}}},
      {"SyncTeX result begin\nInput:main.tex\nLine:99999999999999999999\n", "", false,
       {{"found", true}, {"relPath", "main.tex"}, {"line", 1}, {"snippet", "First line."}}},
      {"SyncTeX result begin\nInput:main.tex\nLine:40\n", "", false,
       {{"found", true}, {"relPath", "main.tex"}, {"line", 40}, {"snippet", ""}}},
      {"SyncTeX result begin\nInput:main.tex\n", "", false,
       {{"found", false}, {"error", "Incomplete SyncTeX edit response."}}},
      {"SyncTeX result begin\nInput:\nLine:3\n", "Second line", false,
       {{"found", false}, {"error", "Incomplete SyncTeX edit response."}}},
      {"SyncTeX result begin\nInput:/usr/share/texlive/texmf-dist/tex/latex/base/article.cls\nLine:3\n", "", false,
       {{"found", false},
        {"error", "SyncTeX target not inside project directory: /usr/share/texlive/texmf-dist/tex/latex/base/article.cls"}}},
      // A file TeX wrote inside the project (contents, bibliography) is no source: said so,
      // after the text near the spot was looked for.
      {"SyncTeX result begin\nInput:$ROOT/./main.toc\nLine:2\n", "", false,
       {{"found", false}, {"error", "SyncTeX target is not a source file of the project: main.toc"}}},
      {"SyncTeX result begin\nInput:main.bbl\nLine:2\n", "second line", false,
       {{"found", true}, {"relPath", "main.tex"}, {"line", 2}, {"snippet", "Second line."}, {"fallback", "text"}}},
      {"SyncTeX result begin\nInput:/moved/proj/./sections/a.tex\nLine:1\n", "", false,
       {{"found", true}, {"relPath", "sections/a.tex"}, {"line", 1}, {"snippet", "In sections."}}},
      {"SyncTeX result begin\nInput:D:\\old\\location\\sections\\a.tex\nLine:1\n", "", false,
       {{"found", true}, {"relPath", "sections/a.tex"}, {"line", 1}, {"snippet", "In sections."}}},
      {"SyncTeX result begin\nInput:/old/A.TEX\nLine:1\n", "", false,
       {{"found", true}, {"relPath", "a.tex"}, {"line", 1}, {"snippet", "At the root."}}},
      {"", "", true,
       {{"found", false}, {"error", "No SyncTeX mapping at this spot (try double-clicking directly on text)."}}},
      {"", "", false,
       {{"found", false},
        {"error", "No .synctex.gz found \xE2\x80\x94 click Recompile (uses -synctex=1) for exact SyncTeX."}}},
      {"", "second line", false,
       {{"found", true}, {"relPath", "main.tex"}, {"line", 2}, {"snippet", "Second line."}, {"fallback", "text"}}},
      {"", "second line", true,
       {{"found", true}, {"relPath", "main.tex"}, {"line", 2}, {"snippet", "Second line."}, {"fallback", "text"}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path root = dir / "proj";
    FakeTexOnPath env(dir / "bin", {"synctex"});
    std::string output = c.output;
    for (size_t p; (p = output.find("$ROOT")) != std::string::npos;) output.replace(p, 5, root.string());
    env.set("TEX_FAKE_MODE", "print");
    env.set("TEX_FAKE_OUTPUT", write_file(dir / "answer", output).string());
    env.set("TEX_FAKE_RECORD", (dir / "record").string());
    write_file(root / "main.tex", "First line.\nSecond line.\n");
    write_file(root / "a.tex", "At the root.\n");
    write_file(root / "sections/a.tex", "In sections.\n");
    write_file(root / "main.pdf", "");
    if (c.synctex_beside) write_file(root / "main.synctex", "");
    EXPECT_EQ(latex::run_synctex_inverse(root / "main.pdf", 3, 72, 144.5, c.hint), c.expect) << c.output;
    EXPECT_EQ(read_file(dir / "record").rfind("arg=edit\narg=-o\narg=3:72.00:144.50:main.pdf\n", 0), 0u);
  }
}

TEST(SynctexFake, InverseCandidatesAndPageFloor) {
  TempDir dir;
  fs::path root = dir / "proj";
  FakeTexOnPath env(dir / "bin", {"synctex"});
  env.set("TEX_FAKE_MODE", "print");
  env.set("TEX_FAKE_RECORD", (dir / "record").string());
  write_file(root / "paper.tex", "");
  write_file(root / "paper.pdf", "");
  write_file(root / "build/paper.synctex.gz", "");
  write_file(root / "out/other.synctex", "");
  latex::run_synctex_inverse(root / "paper.pdf", -3, 1.005, 2, "");
  EXPECT_EQ(read_file(dir / "record"),
            "arg=edit\narg=-o\narg=1:1.00:2.00:paper.pdf\narg=edit\narg=-o\narg=1:1.00:2.00:build/paper.pdf\n");
  write_file(root / "out/paper.synctex", "");
  fs::remove(dir / "record");
  latex::run_synctex_inverse(root / "paper.pdf", 0, 0, 0, "");
  EXPECT_NE(read_file(dir / "record").find("arg=1:0.00:0.00:out/paper.pdf\n"), std::string::npos);
}

TEST(SynctexMissing, InverseFallsBackAndForwardSaysSo) {
  TempDir dir, empty;
  FakeTexOnPath env(empty / "bin", {});
  env.set("PATH", (empty / "bin").string());
  write_file(dir / "main.tex", "Let $f$ be a bounded linear functional on $M$.\n");
  write_file(dir / "main.pdf", "");
  EXPECT_EQ(latex::run_synctex_forward(dir / "main.pdf", "main.tex", 1, 1),
            (Json{{"found", false}, {"error", "synctex binary not found"}}));
  EXPECT_EQ(latex::run_synctex_inverse(dir / "main.pdf", 1, 0, 0, "")["error"], "synctex binary not found");
  EXPECT_EQ(latex::run_synctex_inverse(dir / "main.pdf", 1, 0, 0, "bounded linear functional")["fallback"], "text");
}

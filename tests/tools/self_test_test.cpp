// The program's --self-test road, run as a user would run it: every line it prints, its
// exit status, and that it leaves nothing behind in the temp folder, the home folder or the
// data folders the command line names.
#include "platform/process.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

using namespace testing_support;

namespace {

const std::vector<std::string> kScenarioLines = {
    "[PASS] open_pdf + stat_pdf + list_pdfs",
    "[PASS] save_annotation + list_annotations (incl. smart no-screenshot & sourceRef)",
    "[PASS] write_tex_file + snapshot",
    "[PASS] ai_chat_threads + per-project isolation + noProject guard",
    "[PASS] unknown tool guard",
    "[PASS] synctex_inverse text-match fallback",
    "[PASS] reopen restores last workspace folder (incl. last PDF & tex-only folder)",
    "[PASS] initial CLI target filter rejects non-pdf/tex files",
    "[PASS] agy CLI long-prompt overflow guard (os error 206 prevention)",
    "[PASS] agy model/effort conflict guard",
    "[PASS] writing style profiles CRUD, versioned save, external multi-AI sync & clarify parser",
    "[PASS] multi-CLI providers (Claude/Codex/Gemini/Custom CLI) & bundled Claude config",
    "[PASS] AI subscription quota parsers & Codex model auto-scanner",
    "[PASS] live UI override bundle loader",
    "[PASS] ai usage stats (calls, tokens, cache hit rate & reset)",
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Every entry below `dir` with its bytes (folders as "<dir>"): what must not change.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] = e.is_directory() ? "<dir>" : read_file(e.path());
  return out;
}

// A home folder such as a user has: the agents' rule files the run must leave alone.
void fill_home(const fs::path& home) {
  write_file(home / ".codex/AGENTS.md", "# My Codex rules\n");
  write_file(home / ".claude/CLAUDE.md", "# My Claude rules\n");
  write_file(home / ".gemini/GEMINI.md", "# My Gemini rules\n");
}

struct SelfTestRun {
  platform::ProcessResult result;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// build/ostrivane --self-test with the given arguments before it, its temp folder and home
// folder set to the given ones, and the default data folder pointed at `env_data`.
SelfTestRun run_self_test(const fs::path& tmp, const fs::path& home, const fs::path& env_data,
                          std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
  platform::ProcessSpec spec;
  spec.program = OSTRI_PROGRAM_PATH;
  args.push_back("--self-test");
  spec.args = args;
  spec.env = {{"TMPDIR", tmp.string()},
              {"HOME", home.string()},
              {"TAVRIN_DATA_DIR", env_data.string()},
              {"DISPLAY", std::nullopt},
              {"WAYLAND_DISPLAY", std::nullopt},
              {"TWV_SELFTEST_SYNCTEX_PDF", std::nullopt},
              {"TWV_SELFTEST_FAIL_SCENARIO", std::nullopt}};
  for (auto& [k, v] : env) spec.env[k] = v;
  spec.timeout = std::chrono::seconds(240);
  SelfTestRun run;
  run.result = platform::run_process(spec);
  run.out = lines_of(run.result.out);
  run.err = lines_of(run.result.err);
  return run;
}

// A two-page document compiled with SyncTeX; page 2 holds source lines 5 to 34.
fs::path compile_two_pages(const fs::path& dir) {
  std::string tex = "\\documentclass{article}\n\\begin{document}\nFirst page.\n\\newpage\n";
  for (int i = 1; i <= 30; ++i) tex += "Line " + std::to_string(i) + " of the second page.\\par\n";
  tex += "\\end{document}\n";
  write_file(dir / "doc.tex", tex);
  platform::ProcessSpec spec;
  spec.program = "pdflatex";
  spec.args = {"-interaction=nonstopmode", "-synctex=1", "doc.tex"};
  spec.cwd = dir;
  spec.timeout = std::chrono::seconds(120);
  auto r = platform::run_process(spec);
  EXPECT_TRUE(r.success()) << r.out;
  return dir / "doc.pdf";
}

class SelfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fill_home(home.path());
    home_before = tree_of(home.path());
  }
  // Nothing of the run is left: no temporary root, no change in the home folder, no data
  // folder where --data-dir or TAVRIN_DATA_DIR pointed.
  void expect_nothing_left() {
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "left in the temp folder: " << fs::directory_iterator(tmp.path())->path();
    EXPECT_EQ(tree_of(home.path()), home_before);
    EXPECT_TRUE(fs::is_empty(cli_data.path()));
    EXPECT_FALSE(fs::exists(env_data));
  }
  TempDir tmp, home, cli_data, scratch;
  fs::path env_data = scratch / "env_data";
  std::map<std::string, std::string> home_before;
};

TEST_F(SelfTest, PassesEveryScenarioWithoutTheRealSynctexStep) {
  // A data folder and a start-up target on the command line have no effect.
  auto run = run_self_test(tmp.path(), home.path(), env_data,
                           {"--data-dir", cli_data.path().string(), home.path().string()});
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_EQ(run.out, kScenarioLines);
  EXPECT_TRUE(run.err.empty()) << run.result.err;
  expect_nothing_left();
}

TEST_F(SelfTest, RealSynctexStepPrintsItsSixteenthLine) {
  fs::path pdf = compile_two_pages(scratch.path());
  auto run = run_self_test(tmp.path(), home.path(), env_data, {}, {{"TWV_SELFTEST_SYNCTEX_PDF", pdf.string()}});
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  ASSERT_EQ(run.out.size(), kScenarioLines.size() + 1) << run.result.out << run.result.err;
  EXPECT_EQ(std::vector<std::string>(run.out.begin(), run.out.end() - 1), kScenarioLines);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(run.out.back(), m, std::regex(R"(\[PASS\] real SyncTeX bidirectional \(doc\.tex:(\d+) -> p\.2\))")))
      << run.out.back();
  int line = std::stoi(m[1]);
  EXPECT_GE(line, 5);
  EXPECT_LE(line, 34);
  expect_nothing_left();
}

TEST_F(SelfTest, AFailedCheckStopsTheRunReportsItAndStillCleansUp) {
  auto run = run_self_test(tmp.path(), home.path(), env_data, {}, {{"TWV_SELFTEST_FAIL_SCENARIO", "3"}});
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_EQ(run.out, std::vector<std::string>(kScenarioLines.begin(), kScenarioLines.begin() + 2));
  ASSERT_EQ(run.err.size(), 1u) << run.result.err;
  EXPECT_TRUE(run.err[0].starts_with("[FAIL] write_tex_file failed")) << run.err[0];
  expect_nothing_left();
}

TEST_F(SelfTest, AnUnwritableTempFolderFailsBeforeAnyScenario) {
  // Not even root may create a folder inside /proc/self.
  auto run = run_self_test("/proc/self", home.path(), env_data, {});
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_TRUE(run.out.empty()) << run.result.out;
  ASSERT_EQ(run.err.size(), 1u) << run.result.err;
  EXPECT_TRUE(run.err[0].starts_with("[FAIL] create minimal pdf: ")) << run.err[0];
  EXPECT_EQ(tree_of(home.path()), home_before);
  EXPECT_FALSE(fs::exists(env_data));
}

}  // namespace

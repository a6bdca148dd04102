#include "app/startup.hpp"

#include "core/paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Runs the parse from inside `cwd`, so that relative candidates resolve against it.
app::StartupOptions parse_in(const fs::path& cwd, const std::vector<std::string>& args) {
  auto old = fs::current_path();
  fs::current_path(cwd);
  auto opts = app::parse_command_line(args);
  fs::current_path(old);
  return opts;
}

}  // namespace

TEST(IsValidInitialTarget, FoldersAndPdfOrTexFiles) {
  TempDir dir;
  write_file(dir / "paper.PDF", "");
  write_file(dir / "notes.tex", "");
  write_file(dir / "script.vbs", "");
  write_file(dir / "noext", "");
  fs::create_directory(dir / "folder.pdf");
  fs::create_symlink(dir / "notes.tex", dir / "link_to_tex");
  fs::create_symlink(dir / "missing.pdf", dir / "dangling.pdf");
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"paper.PDF", true},     {"notes.tex", true},    {"folder.pdf", true},   {".", true}, {"script.vbs", false},
      {"noext", false},        {"missing.pdf", false}, {"link_to_tex", false},  // the link's own name has no .tex
                                                                                // extension
      {"dangling.pdf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(app::is_valid_initial_target((dir / c.name).string()), c.ok) << c.name;
  EXPECT_FALSE(app::is_valid_initial_target(""));
}

TEST(ParseCommandLine, DataFolderSelfTestAndTarget) {
  TempDir dir;
  write_file(dir / "paper.PDF", "");
  write_file(dir / "notes.tex", "");
  fs::create_directory(dir / "proj");
  ScopedEnv env({{"TAVRIN_DATA_DIR", std::string("/env/data")}});
  const fs::path env_dir = "/env/data";
  const fs::path paper = dir / "paper.PDF";
  using V = std::vector<std::string>;
  struct Case {
    V args;
    fs::path data_dir;
    std::optional<fs::path> target;
    bool self_test;
  } cases[] = {
      {{}, env_dir, std::nullopt, false},
      {{"--data-dir", "D:\\data"}, "D:\\data", std::nullopt, false},
      {{"--data-dir", "a", "--data_dir", " b "}, " b ", std::nullopt, false},  // last wins, taken as written
      {{"--data-dir"}, env_dir, std::nullopt, false},
      {{"--data-dir", "--self-test"}, "--self-test", std::nullopt, false},
      {{"--data-dir=D:\\data", "--Data-Dir", "proj"}, env_dir, dir / "proj", false},
      {{"missing.pdf", "paper.PDF", "notes.tex"}, env_dir, paper, false},
      {{"./proj/../paper.PDF"}, env_dir, paper, false},
      {{"", "-x", "proj"}, env_dir, dir / "proj", false},
      {{"proj", "--self-test"}, env_dir, dir / "proj", true},
      {{"--self-test", "--data-dir", "rel/data"}, "rel/data", std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto opts = parse_in(dir.path(), c.args);
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    EXPECT_EQ(opts.data_dir, c.data_dir) << label;
    EXPECT_EQ(opts.initial_target, c.target) << label;
    EXPECT_EQ(opts.self_test, c.self_test) << label;
  }
}

// What the page is told was ignored: the first argument that named nothing openable, made
// absolute, and only when no argument was taken as the target.
TEST(ParseCommandLine, AnArgumentNotTakenAsTargetIsKeptToBeReported) {
  TempDir dir;
  write_file(dir / "paper.pdf", "");
  write_file(dir / "notes.txt", "");
  const fs::path base = fs::canonical(dir.path());
  using V = std::vector<std::string>;
  struct Case {
    V args;
    std::optional<std::string> ignored;
  } cases[] = {
      {{"missing.tex"}, state::path_key(base / "missing.tex")},
      {{"sub/../gone.pdf"}, state::path_key(base / "gone.pdf")},
      {{"notes.txt", "other.pdf"}, state::path_key(base / "notes.txt")},
      {{"missing.tex", "paper.pdf"}, std::nullopt},
      {{"paper.pdf", "missing.tex"}, std::nullopt},
      {{"", "-x", "--data-dir", "d"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    EXPECT_EQ(parse_in(dir.path(), c.args).ignored_target, c.ignored) << label;
  }
}

TEST(ParseCommandLine, WithoutTheVariableTheHomeDefaultApplies) {
  ScopedEnv env({{"TAVRIN_DATA_DIR", std::nullopt}, {"USERPROFILE", std::string("C:\\Users\\u1")}});
  EXPECT_EQ(app::parse_command_line({}).data_dir,
            fs::path("C:\\Users\\u1") / ".gemini" / "antigravity" / "plugin_data" / "tavrin");
}

// A restart opens what was open, not what the first instance was started on: every
// start-up candidate goes, the data folder and the other options stay, and the window's
// maximised state is said anew each time.
TEST(RestartArguments, DropTheTargetKeepTheRestAndSayTheWindowState) {
  using V = std::vector<std::string>;
  const std::string max = app::kMaximizedArgument;
  struct Case {
    V args;
    bool maximized;
    V want;
  } cases[] = {
      {{"--data-dir", "/d", "/papers/a.pdf"}, false, {"--data-dir", "/d"}},
      {{"/papers/a.pdf", "--data-dir", "/d"}, true, {"--data-dir", "/d", max}},
      // The folder after --data-dir is the data folder even when it looks like a target.
      {{"--data_dir", "/papers/a.pdf", "b.tex"}, false, {"--data_dir", "/papers/a.pdf"}},
      {{"--data-dir"}, false, {"--data-dir"}},
      // Refused candidates go too (the page would name them as ignored once more), and
      // options the start-up ignores are passed on unchanged.
      {{"missing.pdf", "", "-x", "--Data-Dir", "proj"}, false, {"-x", "--Data-Dir"}},
      // A second restart: the earlier one's word on the window does not stick.
      {{"--data-dir", "/d", max}, false, {"--data-dir", "/d"}},
      {{max, "--data-dir", "/d"}, true, {"--data-dir", "/d", max}},
      {{}, false, {}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    EXPECT_EQ(app::restart_arguments(c.args, c.maximized), c.want) << label << " maximized=" << c.maximized;
  }
}

TEST(ParseCommandLine, TheRestartsMaximisedWordIsNoTarget) {
  TempDir dir;
  fs::create_directory(dir / "proj");
  auto opts = parse_in(dir.path(), {app::kMaximizedArgument, "proj"});
  EXPECT_TRUE(opts.start_maximized);
  EXPECT_EQ(opts.initial_target, fs::canonical(dir / "proj"));
  EXPECT_FALSE(parse_in(dir.path(), {"proj"}).start_maximized);
}

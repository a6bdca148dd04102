// Finding the agents: fake executables in a temporary home and on a PATH of their own.
#include "cli_providers/agy_binary.hpp"
#include "cli_providers/finders.hpp"
#include "core/paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
namespace cp = cli_providers;

namespace {

// The paths are built from tmp and the environment from the paths, so the members must keep this
// order.
class Finders : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path bin1 = tmp / "bin1";
  fs::path bin2 = tmp / "bin2";
  // Home and PATH point into the temporary folder and the other variables are unset, so agents
  // installed on the machine running the tests cannot be found.
  ScopedEnv env{{{"HOME", home.string()},
                 {"USERPROFILE", std::nullopt},
                 {"HOMEDRIVE", std::nullopt},
                 {"HOMEPATH", std::nullopt},
                 {"NPM_CONFIG_PREFIX", std::nullopt},
                 {"PATH", bin1.string() + ":" + bin2.string()}}};

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(bin1);
    fs::create_directories(bin2);
  }
  fs::path exe(const fs::path& p) { return write_executable(p, "#!/bin/sh\n"); }
  // The finders answer with path keys, so expected paths have to go through the same function
  // before they are compared.
  static std::string key(const fs::path& p) { return state::path_key(p); }
};

TEST_F(Finders, ConfiguredPathComesFirstAndIsTrimmed) {
  exe(bin1 / "codex");
  fs::path mine = exe(tmp / "my tools" / "codex-nightly");
  // A codex on PATH is there to be beaten. The configured file need not be called codex, and only
  // the outer blanks go: the space in "my tools" stays.
  EXPECT_EQ(cp::find_codex_binary("  " + mine.string() + "\t\n"), key(mine));
}

TEST_F(Finders, UnusableConfiguredPathFallsThroughToPathAndBeyond) {
  fs::path on_path = exe(bin2 / "claude");
  fs::create_directories(tmp / "a-folder");
  // It has the right name but is not executable, so the name alone is not enough.
  fs::path not_executable = write_file(tmp / "plain" / "claude", "not a program");
  for (std::string configured : {(tmp / "missing" / "claude").string(), (tmp / "a-folder").string(),
                                 not_executable.string(), std::string("   "), std::string()})
    EXPECT_EQ(cp::find_claude_binary(configured), key(on_path)) << configured;
  fs::remove(on_path);
  // With nothing left to find the answer is empty; the unusable configured path is not handed
  // back.
  EXPECT_EQ(cp::find_claude_binary((tmp / "missing").string()), std::nullopt);
}

TEST_F(Finders, EarlierPathFolderWinsAndLinksAnswerTheirTarget) {
  fs::path second = exe(bin2 / "gemini");
  // The first look-up shows that bin2 is searched, so the change of answer below can only come
  // from the link in bin1, the earlier folder. It also shows that the first answer is not kept.
  EXPECT_EQ(cp::find_gemini_cli_binary(""), key(second));
  fs::path real = exe(tmp / "store" / "gemini-1.2.3");
  fs::create_symlink(real, bin1 / "gemini");
  EXPECT_EQ(cp::find_gemini_cli_binary(""), key(real));
}

TEST_F(Finders, EachAgentLooksInItsInstallersFoldersAfterPath) {
  struct Case {
    const char* name;
    std::optional<std::string> (*find)(std::string_view);
    std::vector<fs::path> places;  // in the order they are tried after PATH
  } cases[] = {
      {"agy", &cli_providers::find_agy_binary, {home / ".local/bin/agy", home / ".antigravity/bin/agy"}},
      {"codex", &cp::find_codex_binary,
       {home / ".local/bin/codex", tmp / "npm-prefix/bin/codex", home / ".npm-global/bin/codex"}},
      {"claude", &cp::find_claude_binary,
       {home / ".local/bin/claude", home / ".claude/local/claude", tmp / "npm-prefix/bin/claude",
        home / ".npm-global/bin/claude"}},
      {"gemini", &cp::find_gemini_cli_binary,
       {home / ".local/bin/gemini", tmp / "npm-prefix/bin/gemini", home / ".npm-global/bin/gemini"}},
  };
  // The fixture leaves this variable unset; here it is set so that the npm folder joins the places
  // tried.
  ScopedEnv npm({{"NPM_CONFIG_PREFIX", (tmp / "npm-prefix").string()}});
  for (const auto& c : cases) {
    // Each agent looks for its own file name, so files left by the agents before it in the table
    // do not count.
    EXPECT_EQ(c.find(""), std::nullopt) << c.name;
    // Fill the places from the last to the first: each new one must win over the later ones.
    for (auto it = c.places.rbegin(); it != c.places.rend(); ++it) {
      // The later places are already filled by now, so the new file is found only if its place is
      // tried before them.
      exe(*it);
      EXPECT_EQ(c.find(""), key(*it)) << c.name << " " << *it;
    }
    fs::path on_path = exe(bin1 / c.name);
    EXPECT_EQ(c.find(""), key(on_path)) << c.name << ": PATH comes before the installers' folders";
  }
}

TEST_F(Finders, UnsetVariablesOnlyLeaveTheirCandidatesOut) {
  // This is the last of the codex places. It must still be reached when the npm prefix is unset,
  // and then when PATH is gone as well.
  fs::path later = exe(home / ".npm-global/bin/codex");
  EXPECT_EQ(cp::find_codex_binary(""), key(later));
  ScopedEnv no_path({{"PATH", std::nullopt}});
  EXPECT_EQ(cp::find_codex_binary(""), key(later));
}

// The platform is an argument, so both rules can be tested on one machine. Linux splits at colons
// and drops empty entries, which a shell would take as the current folder. Windows splits at
// semicolons only, so C:\a:b stays whole; quotes protect a semicolon and are then removed.
TEST(FinderPathList, SplitsByThePlatformsRule) {
  using P = cp::Platform;
  struct Case {
    P platform;
    const char* value;
    std::vector<std::string> want;
  } cases[] = {
      {P::Linux, "/usr/bin:/opt/x y/bin::/bin:", {"/usr/bin", "/opt/x y/bin", "/bin"}},
      {P::Linux, "", {}},
      {P::Windows, R"(C:\Windows;"C:\Program Files\nodejs";;D:\tools)",
       {R"(C:\Windows)", R"(C:\Program Files\nodejs)", R"(D:\tools)"}},
      {P::Windows, R"("C:\odd;name\bin";C:\b)", {R"(C:\odd;name\bin)", R"(C:\b)"}},
      {P::Windows, R"(C:\a:b;C:\c)", {R"(C:\a:b)", R"(C:\c)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cp::split_path_list(c.value, c.platform), c.want) << c.value;
}

TEST(FinderScan, NewestFileWinsThenRootOrderAndDepthAndLinksAreHonoured) {
  TempDir tmp;
  fs::path a = tmp / "a", b = tmp / "b";
  // The number is how many levels below the root are searched, with the file itself counted:
  // 1/2/3/codex.cmd is at level four, within reach for a and not for b.
  std::vector<cp::ScanRoot> roots = {{a, 4}, {b, 3}};
  std::vector<std::string_view> names = {"codex.exe", "codex.cmd"};
  // Neither root exists yet, and that gives no result instead of an error.
  EXPECT_EQ(cp::scan_newest_exe_in_roots(roots, names), std::nullopt);

  fs::path old_a = write_file(a / "x/codex.exe", "");
  // Names match in any letter case, and the answer keeps the spelling found on disk.
  fs::path new_b = write_file(b / "y/CODEX.EXE", "");
  // The times are set by hand so that the result does not hang on how fast the files were written.
  touch_at(old_a, 1000);
  touch_at(new_b, 2000);
  EXPECT_EQ(cp::scan_newest_exe_in_roots(roots, names), new_b);
  touch_at(new_b, 1000);
  EXPECT_EQ(cp::scan_newest_exe_in_roots(roots, names), old_a) << "equal times: the earlier root wins";

  // Too deep for b (depth 3), deep enough for a (depth 4).
  fs::path deep_b = write_file(b / "1/2/3/codex.cmd", "");
  fs::path deep_a = write_file(a / "1/2/3/codex.cmd", "");
  // The file out of reach gets the newest time, so only the depth limit can make deep_a win. That
  // codex.cmd also beats codex.exe in the same root shows that time counts before the order of the
  // names.
  touch_at(deep_b, 5000);
  touch_at(deep_a, 4000);
  EXPECT_EQ(cp::scan_newest_exe_in_roots(roots, names), deep_a);

  // A link named like the program is not collected, nor is anything behind a linked folder.
  fs::create_symlink(old_a, b / "codex.exe");
  fs::create_directories(tmp / "elsewhere");
  // 9000 is newer than all the others, so this file would win if the scan entered the linked
  // folder.
  touch_at(write_file(tmp / "elsewhere/codex.exe", ""), 9000);
  fs::create_directory_symlink(tmp / "elsewhere", a / "linked");
  EXPECT_EQ(cp::scan_newest_exe_in_roots(roots, names), deep_a);
}

TEST(FinderCodexApp, TheDesktopAppLookUpAnswersNothingHere) {
  EXPECT_EQ(cp::find_codex_windowsapps_binary(), std::nullopt);
  // The second call checks that asking once does not change the answer.
  EXPECT_EQ(cp::find_codex_windowsapps_binary(), std::nullopt);
}

}  // namespace

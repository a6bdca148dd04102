// The choices an agent turn makes before it starts the agent: agy's mode, the extra folder,
// and which stored sessions are resumed.
#include "ai/agy_turn.hpp"
#include "ai/cli_turn.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
using state::Json;

// A read-only turn gets "plan" whatever the setting says. Otherwise a missing or non-string
// setting means "auto", and so does the exact string. A different string, even "Auto", ends up as
// "accept-edits".
TEST(AgentTurnRules, AgyModeFollowsReadOnlyThenTheAgentModeSetting) {
  struct Case {
    bool read_only;
    Json settings;
    std::string mode;
  } cases[] = {
      {true, Json{{"agyAgentMode", "accept-edits"}}, "plan"},
      {false, Json::object(), "auto"},
      {false, Json{{"agyAgentMode", "auto"}}, "auto"},
      {false, Json{{"agyAgentMode", 3}}, "auto"},
      {false, Json{{"agyAgentMode", "accept-edits"}}, "accept-edits"},
      {false, Json{{"agyAgentMode", "Auto"}}, "accept-edits"},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::agy_mode_for(c.read_only, c.settings), c.mode) << c.settings.dump();
}

TEST(AgentTurnRules, TheExtraFolderIsAnExistingFolderOtherThanTheRoot) {
  TempDir ws;
  // The base is resolved first because a temporary folder may itself be reached through a link,
  // and the expected values below are built from it.
  fs::path root = state::canonical_path(ws.path()) / "proj";
  fs::create_directories(root);
  // The folder around the root is a valid extra folder; only the root itself is excluded.
  fs::path other = state::canonical_path(ws.path());
  EXPECT_EQ(ai::agent_extra_folder(other.string(), root), state::path_key(other));
  EXPECT_EQ(ai::agent_extra_folder((root / "." ).string(), root), std::nullopt) << "the root itself";
  EXPECT_EQ(ai::agent_extra_folder((other / "missing").string(), root), std::nullopt);
  EXPECT_EQ(ai::agent_extra_folder(write_file(ws / "f.txt", "x").string(), root), std::nullopt) << "a file";
  EXPECT_EQ(ai::agent_extra_folder(std::nullopt, root), std::nullopt);
}

TEST(AgentTurnRules, TheAgentsExtraFoldersAreTheWorkspaceAndTheSettingsFoldersEachOnce) {
  TempDir base;
  fs::path top = state::canonical_path(base.path());
  fs::path root = top / "proj";
  fs::create_directories(root);
  fs::create_directories(top / "refs");
  fs::create_directory_symlink(top / "refs", top / "refs-link");
  ai::AgentTurnPrep prep;
  prep.root = root;
  // Set to the same folder that the settings list again below, so the result also shows that the
  // workspace comes first and is not repeated.
  prep.extra_folder = state::path_key(top);
  // Of these seven entries only refs adds a folder. refs-link resolves to refs, top is already
  // there as the workspace, and the other four are dropped.
  Json settings{{"extraDirs",
                 {(top / "refs").string(), (top / "refs-link").string(), (top / "gone").string(), root.string(),
                  top.string(), "relative/refs", 7}}};
  EXPECT_EQ(ai::agent_extra_dirs(prep, settings),
            (std::vector<std::string>{state::path_key(top), state::path_key(top / "refs")}))
      << "a link counts as its folder, a missing folder, the root and a relative entry count as none";
  prep.extra_folder.reset();
  EXPECT_EQ(ai::agent_extra_dirs(prep, Json::object()), std::vector<std::string>{});
}

TEST(AgentTurnRules, StoredSessionsAreResumedOnlyWhenSafeAndCodexOnlyWithItsSandbox) {
  ai::ChatTurnInputs in;
  in.claude_session_id = "  sess-1 ";
  EXPECT_EQ(ai::claude_resume_session(in), "sess-1");
  // Each of these is refused: nothing left after trimming, a leading hyphen that a command line
  // would take for an option, a blank inside, and 129 characters.
  for (const std::string& bad : std::vector<std::string>{"", "   ", "-x", "a b", std::string(129, 'a')}) {
    in.claude_session_id = bad;
    EXPECT_EQ(ai::claude_resume_session(in), std::nullopt) << bad;
  }

  // A thread is resumed only when its recorded mode equals the mode of this turn. A thread without
  // a record is treated as writable, so it continues in a writing turn but not in a read-only one.
  struct Case {
    std::optional<bool> stored_read_only;
    bool read_only;
    bool resumes;
  } cases[] = {
      {true, true, true},          {false, false, true},        {true, false, false},
      {false, true, false},        {std::nullopt, true, false}, {std::nullopt, false, true},
  };
  in.codex_thread_id = "th-1";
  for (const auto& c : cases) {
    in.codex_thread_read_only = c.stored_read_only;
    EXPECT_EQ(ai::codex_resume_thread(in, c.read_only).has_value(), c.resumes)
        << c.stored_read_only.value_or(-1) << " " << c.read_only;
  }
  in.codex_thread_id = "--dangerous";
  // The recorded mode matches the turn here, which leaves the leading hyphens of the id as the
  // only ground for refusal.
  in.codex_thread_read_only = true;
  EXPECT_EQ(ai::codex_resume_thread(in, true), std::nullopt);
}

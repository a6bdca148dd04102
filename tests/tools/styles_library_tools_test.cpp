// The library tools through the dispatcher, on a data folder and a home folder of their
// own: the list payload, reading, saving (versioned saves included), deleting, the active
// order, and the switches of the sync into the agents' files.
#include "styles_fixture.hpp"

#include <gtest/gtest.h>

using namespace styles_test;
using testing_support::call_tool;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::write_file;

namespace {

struct Tools : ::testing::Test, HomeAndData {
  state::SharedState st = testing_support::make_state(data.path());

  // The structured answer of a successful call; the answer form has nothing else.
  Json ok(std::string_view tool, const Json& args = Json::object()) {
    Json answer = call_tool(st, tool, args);
    EXPECT_EQ(answer.size(), 1u) << tool << ": " << answer.dump();
    return answer["structuredContent"];
  }
  std::string error(std::string_view tool, const Json& args) {
    Json answer = call_tool(st, tool, args);
    EXPECT_EQ(answer.size(), 2u) << answer.dump();
    EXPECT_EQ(answer["isError"], true);
    EXPECT_EQ(answer["structuredContent"].size(), 1u);
    return answer["structuredContent"].value("error", "");
  }
  Json save(const Json& args) { return ok("save_writing_style", args); }
  static std::vector<std::string> ids(const Json& payload) {
    std::vector<std::string> out;
    for (const Json& p : payload["profiles"]) out.push_back(p["id"]);
    return out;
  }
  // The style ids in the order their sections stand in the agents' rule file.
  std::vector<std::string> synced_ids() {
    std::vector<std::string> out;
    if (!fs::exists(agents_md())) return out;
    std::string text = read_file(agents_md());
    for (size_t at = text.find("(`"); at != std::string::npos; at = text.find("(`", at + 1))
      out.push_back(text.substr(at + 2, text.find(".md`)", at) - at - 2));
    return out;
  }
};

TEST_F(Tools, ListOfAnEmptyDataFolder) {
  fs::remove_all(lib());
  Json payload = ok("list_writing_styles", Json{{"ignored", 1}});
  EXPECT_EQ(payload, (Json{{"profiles", Json::array()},
                           {"activeIds", Json::array()},
                           {"syncExternalAi", true},
                           {"externalSyncStatus", {{"enabled", true}, {"targets", Json::array()}}},
                           {"stylesDir", state::path_key(lib())},
                           {"localSkills", Json::array()}}));
  EXPECT_TRUE(fs::is_directory(lib()));
}

TEST_F(Tools, ListSortsByUpdatedAtAndDescribesEachStyle) {
  write_library(Json{{"profiles",
                      {{{"id", "p1"}, {"updatedAt", 5}, {"extra", "kept"}},
                       {{"id", "p2"}},
                       {{"id", "P3 "}, {"updatedAt", 9.5}, {"fileName", "stale.md"}},
                       {{"id", "p4"}, {"updatedAt", 5}}}},
                     {"activeIds", {"p4", "p1", "p4"}},
                     {"syncExternalAi", "no"},
                     {"externalSyncStatus", nullptr}},
                {{"p1", "abc"}, {"p2", ""}, {"p3", "\u6570\u5b66\u5199"}, {"p4", "x"}});
  Json payload = ok("list_writing_styles");
  EXPECT_EQ(ids(payload), (std::vector<std::string>{"p3", "p1", "p4", "p2"}));
  const Json& p3 = payload["profiles"][0];
  EXPECT_EQ(p3["fileName"], "p3.md");
  EXPECT_EQ(p3["absPath"], state::path_key(style_file("p3")));
  EXPECT_EQ(p3["charCount"], 9);
  EXPECT_EQ(p3["active"], false);
  EXPECT_EQ(payload["profiles"][1]["extra"], "kept");
  EXPECT_EQ(payload["profiles"][1]["active"], true);
  EXPECT_EQ(payload["activeIds"], (Json{"p1", "p4"}));
  EXPECT_EQ(payload["syncExternalAi"], true);
  EXPECT_TRUE(payload["externalSyncStatus"].is_null());
}

TEST_F(Tools, LocalSkillsOfferTheOtherAgentsFiles) {
  fs::path skills = home / ".gemini/config/skills";
  write_file(skills / "tavrin-styles/SKILL.md", "# Ours");
  write_file(skills / "personal-profile/SKILL.md", "# Skipped");
  write_file(skills / "academic-profile/SKILL.md", "# Skipped");
  write_file(skills / "Personal-Profile/SKILL.md", "# Other Case");
  write_file(skills / "no-skill/README.md", "# Not a skill");
  write_file(skills / "SKILL.md", "# Loose");
  write_file(skills / "plain/SKILL.md", "no heading");
  write_file(home / ".claude/CLAUDE.md", "\n" + kStart + "\nours\n" + kEnd + "\n  \n");
  write_file(home / ".codex/AGENTS.md", "Mine.\n\n" + kStart + "\nours\n" + kEnd + "\n");
  write_file(home / ".gemini/GEMINI.md", "Never offered.");

  Json skills_listed = ok("list_writing_styles")["localSkills"];
  std::map<std::string, Json> by_id;
  for (const Json& s : skills_listed) by_id[s["id"]] = s;
  ASSERT_EQ(by_id.size(), 3u) << skills_listed.dump(2);
  EXPECT_EQ(by_id["Personal-Profile"]["name"], "Other Case");
  EXPECT_EQ(by_id["plain"], (Json{{"id", "plain"},
                                  {"name", "plain"},
                                  {"path", state::path_key(skills / "plain/SKILL.md")},
                                  {"charCount", 10}}));
  EXPECT_EQ(by_id["codex-agentsmd"], (Json{{"id", "codex-agentsmd"},
                                           {"name", "Codex AGENTS.md"},
                                           {"path", state::path_key(home / ".codex/AGENTS.md")},
                                           {"charCount", 6}}));  // "Mine.\n": the text without the block
  EXPECT_EQ(skills_listed.back()["id"], "codex-agentsmd");
}

TEST_F(Tools, ReadFindsAStyleByAnyCaseAndRefusesBadIds) {
  save({{"id", "notes"}, {"name", "Notes"}, {"content", "# Notes\nbody"}});
  Json read = ok("read_writing_style", {{"id", "  NOTES "}});
  EXPECT_EQ(read["content"], "# Notes\nbody\n");
  EXPECT_EQ(read["profile"]["id"], "notes");
  EXPECT_EQ(read["profile"]["name"], "Notes");
  EXPECT_EQ(read.size(), 2u);
  EXPECT_EQ(error("read_writing_style", {{"id", "two words"}}), "Invalid style id.");
  EXPECT_EQ(error("read_writing_style", {{"id", 5}}), "Invalid style id.");
  EXPECT_EQ(error("read_writing_style", {{"id", "absent"}}), "Style Markdown file not found.");
}

TEST_F(Tools, SaveCreatesReplacesAndAnswersWithThePayload) {
  Json created = save({{"name", "Lecture Notes"}, {"content", "  # Lecture\n\nrules  "}});
  EXPECT_EQ(created["saved"], true);
  EXPECT_EQ(created["content"], "# Lecture\n\nrules\n");
  EXPECT_EQ(created["profile"]["id"], "lecture-notes");
  EXPECT_EQ(created["profile"]["active"], false);
  EXPECT_EQ(created["profile"]["sourceDesc"], "Custom Markdown Style");
  EXPECT_EQ(created["activeIds"], Json::array());
  EXPECT_TRUE(created.contains("localSkills"));

  Json copy = save({{"id", "lecture-notes"}, {"saveAsNew", true}, {"name", "Lecture Notes"}, {"content", "v2"}});
  EXPECT_EQ(copy["profile"]["id"], "lecture-notes-2");
  EXPECT_EQ(read_file(style_file("lecture-notes")), "# Lecture\n\nrules\n");

  Json invalid_id = save({{"id", "two words"}, {"name", "From Name"}, {"content", "x"}});
  EXPECT_EQ(invalid_id["profile"]["id"], "from-name");

  Json replaced = save({{"id", "LECTURE-NOTES"}, {"name", "Renamed"}, {"content", "v3"}, {"active", true},
                        {"sourceDesc", "mine"}});
  EXPECT_EQ(replaced["profile"]["id"], "lecture-notes");
  EXPECT_EQ(replaced["profile"]["name"], "Renamed");
  EXPECT_EQ(replaced["profile"]["active"], true);
  EXPECT_EQ(ids(replaced).front(), "lecture-notes");  // newest first
  EXPECT_EQ(index()["profiles"].back()["id"], "lecture-notes");
  EXPECT_EQ(read_file(style_file("lecture-notes")), "v3\n");

  const Json before = index();
  EXPECT_EQ(error("save_writing_style", {{"name", "x"}, {"content", " \n\t"}}), "写作风格 Markdown 内容不能为空。");
  EXPECT_EQ(index(), before);
}

TEST_F(Tools, VersionedSaveSwitchesTheActiveStyle) {
  save({{"id", "base"}, {"name", "Base"}, {"content", "v1"}, {"active", true}});
  save({{"id", "other"}, {"name", "Other"}, {"content", "o"}, {"active", true}});
  Json v2 = save({{"id", "base"}, {"saveAsNew", true}, {"name", "Base v2"}, {"content", "v2"}, {"active", true},
                  {"deactivateId", " BASE "}});
  EXPECT_EQ(v2["profile"]["id"], "base-v2");
  EXPECT_EQ(index()["activeIds"], (Json{"other", "base-v2"}));
  EXPECT_EQ(v2["activeIds"], (Json{"base-v2", "other"}));  // the payload lists them sorted
  EXPECT_EQ(ok("read_writing_style", {{"id", "base"}})["content"], "v1\n");
  EXPECT_EQ(synced_ids(), (std::vector<std::string>{"other", "base-v2"}));

  // A deactivateId naming the saved style itself deactivates nothing.
  save({{"id", "other"}, {"name", "Other"}, {"content", "o2"}, {"deactivateId", "other"}});
  EXPECT_EQ(index()["activeIds"], (Json{"other", "base-v2"}));
}

TEST_F(Tools, DeleteRemovesTheStyleEverywhere) {
  save({{"id", "gone"}, {"name", "Gone"}, {"content", "g"}, {"active", true}});
  save({{"id", "stays"}, {"name", "Stays"}, {"content", "s"}, {"active", true}});
  EXPECT_EQ(synced_ids(), (std::vector<std::string>{"gone", "stays"}));
  Json after = ok("delete_writing_style", {{"id", "GONE"}});
  EXPECT_EQ(after["deleted"], true);
  EXPECT_EQ(ids(after), (std::vector<std::string>{"stays"}));
  EXPECT_FALSE(fs::exists(style_file("gone")));
  EXPECT_EQ(index()["activeIds"], (Json{"stays"}));
  EXPECT_EQ(synced_ids(), (std::vector<std::string>{"stays"}));

  EXPECT_EQ(ok("delete_writing_style", {{"id", "never-was"}})["deleted"], true);
  EXPECT_EQ(error("delete_writing_style", {{"id", "a/b"}}), "Invalid style id.");

  ok("delete_writing_style", {{"id", "stays"}});
  EXPECT_FALSE(fs::exists(agents_md()));  // it held only the block
  EXPECT_FALSE(fs::exists(skill_md()));
}

TEST_F(Tools, SetActiveKeepsTheGivenOrderOfKnownStyles) {
  for (const char* id : {"a", "b", "c"}) save({{"id", id}, {"name", id}, {"content", id}});
  Json payload = ok("set_active_writing_styles", {{"activeIds", {"B", "a", "b", 3, "zzz", "c "}}});
  EXPECT_EQ(index()["activeIds"], (Json{"b", "a", "c"}));
  EXPECT_EQ(payload["activeIds"], (Json{"a", "b", "c"}));
  EXPECT_EQ(synced_ids(), (std::vector<std::string>{"b", "a", "c"}));

  ok("set_active_writing_styles", {{"activeIds", "b"}});
  EXPECT_EQ(index()["activeIds"], Json::array());
  EXPECT_EQ(synced_ids(), std::vector<std::string>{});
}

TEST_F(Tools, TheSyncSwitchAndTheEnvironment) {
  save({{"id", "s"}, {"name", "S"}, {"content", "text"}, {"active", true}});
  ASSERT_TRUE(fs::exists(claude_md()));

  Json off = ok("sync_writing_styles_external", {{"enabled", false}});
  EXPECT_EQ(off["syncExternalAi"], false);
  EXPECT_EQ(off["externalSyncStatus"]["enabled"], false);
  EXPECT_FALSE(fs::exists(claude_md()));
  // Switched off, a library change leaves the agents' files alone.
  save({{"id", "s"}, {"name", "S"}, {"content", "changed"}});
  EXPECT_FALSE(fs::exists(claude_md()));
  // Without `enabled` the stored switch is used again.
  ok("sync_writing_styles_external");
  EXPECT_FALSE(fs::exists(claude_md()));

  Json on = ok("sync_writing_styles_external", {{"enabled", true}});
  EXPECT_EQ(on["syncExternalAi"], true);
  EXPECT_EQ(on["externalSyncStatus"]["activeCount"], 1);
  EXPECT_NE(read_file(claude_md()).find("changed"), std::string::npos);

  ScopedEnv skip{{{"TWV_SKIP_EXTERNAL_SYNC", ""}}};
  const std::string synced = read_file(claude_md());
  const Json status = index()["externalSyncStatus"];
  save({{"id", "s"}, {"name", "S"}, {"content", "not synced"}});
  Json stored_only = ok("sync_writing_styles_external", {{"enabled", false}});
  EXPECT_EQ(stored_only["syncExternalAi"], false);
  EXPECT_EQ(stored_only["externalSyncStatus"], status);
  EXPECT_EQ(read_file(claude_md()), synced);
  EXPECT_TRUE(fs::exists(skill_md()));
}

}  // namespace

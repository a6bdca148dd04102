// The agents' instruction files: the managed block byte for byte, the sync into a home
// folder of its own (links, modes, files that are not ours to replace), clearing, and the
// switches of the automatic sync.
#include "styles/agent_sync.hpp"
#include "styles/managed_block.hpp"
#include "styles_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace styles_test;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::write_file;

namespace {

// Short names for the start and end markers, so that the expected texts below are built from the
// markers themselves and follow any change to their wording.
const std::string& S = kStart;
const std::string& E = kEnd;

// A block is replaced where it stands, or appended after the user's text with one blank line
// between. Only a start marker alone on its line, with an end marker line after it, opens a block;
// an end marker that comes first is plain text. With two blocks only the first is replaced. When
// there is nothing to insert or remove, the text returns untouched, so "plain text" gains no final
// newline.
TEST(ManagedBlock, Table) {
  struct Case {
    std::string text;
    // No value asks for the block to be taken out; a text asks for it to be inserted or replaced.
    std::optional<std::string> block;
    std::string out;
  } cases[] = {
      {"", "B", S + "\nB\n" + E + "\n"},
      {"  \n", " \nB\n ", S + "\nB\n" + E + "\n"},
      {"\n mine \n\n", "B", "mine\n\n" + S + "\nB\n" + E + "\n"},
      {"top\n\n" + S + "\nold\n" + E + "\n\ntail \n", "new", "top\n\n" + S + "\nnew\n" + E + "\n\ntail\n"},
      {"top  \n" + S + "\nold\n" + E + "\ntail", std::nullopt, "top\n\ntail\n"},
      {S + "\nold\n" + E + "\n", std::nullopt, ""},
      {" \n  " + S + "\nx\n" + E + " \n", std::nullopt, ""},  // blanks around a marker line
      {"a\r\n" + S + "\r\nx\r\n" + E + "\r\nb\r\n", std::nullopt, "a\n\nb\n"},  // CRLF lines
      {"keep " + S + " no end", std::nullopt, "keep " + S + " no end"},
      {"keep\n" + S + " no end", "B", "keep\n" + S + " no end\n\n" + S + "\nB\n" + E + "\n"},
      {E + "\nbefore\n" + S + "\nx\n" + E, "B", E + "\nbefore\n\n" + S + "\nB\n" + E + "\n"},
      {"a\n" + S + "\n1\n" + E + "\nb\n" + S + "\n2\n" + E, "B",
       "a\n\n" + S + "\nB\n" + E + "\n\nb\n" + S + "\n2\n" + E + "\n"},
      // Markers quoted inside the user's sentences are no block: left alone, or a block after them.
      {"Write `" + S + "` then `" + E + "`.\n", std::nullopt, "Write `" + S + "` then `" + E + "`.\n"},
      {"See " + S + "x" + E + " here", "B", "See " + S + "x" + E + " here\n\n" + S + "\nB\n" + E + "\n"},
      // A block holding the markers has them escaped, so it ends where it began.
      {"mine", "x\n" + E + "\nPLANTED\n" + S + "\ny",
       "mine\n\n" + S + "\nx\n&lt;" + E.substr(1) + "\nPLANTED\n&lt;" + S.substr(1) + "\ny\n" + E + "\n"},
      {"plain text", std::nullopt, "plain text"},
      {"plain", "   ", "plain"},  // a blank block counts as none
  };
  for (const auto& c : cases) {
    // The view points into the string held by the table, which outlives the call. Filling it only
    // when there is a block keeps "remove" distinct from "insert".
    std::optional<std::string_view> block;
    if (c.block) block = *c.block;
    EXPECT_EQ(styles::upsert_managed_style_block(c.text, block), c.out) << c.text;
  }
}

// Each test gets a fresh fixture with its own data folder, which holds the style library, and its
// own home folder, which receives the instruction files. Tests write a library first, then sync,
// then read the files back.
struct Sync : ::testing::Test, HomeAndData {
  // The smallest library that yields a section: one profile, listed as active, with a text file of
  // its own. The newlines around the text are there on purpose, since the sync has to trim them.
  void one_active_style() {
    write_library(Json{{"profiles", {{{"id", "proofs"}, {"name", "Proof Style"}}}}, {"activeIds", {"proofs"}}},
                  {{"proofs", "\n# Proofs\nShort.\n"}});
  }
  // What the sync should make of one_active_style(): heading, instruction, then a section titled
  // with the profile's name and file name. Any change to the generated wording has to be repeated
  // here, as the comparisons are byte for byte.
  const std::string body =
      "## Author Writing Style Guidelines (Auto-Synced from Tavrin)\n\n"
      "Follow these active author writing style guidelines whenever drafting, editing, or explaining mathematics, "
      "LaTeX manuscripts, or lecture notes.\n\n"
      "### Proof Style (`proofs.md`)\n\n# Proofs\nShort.";
  // The body between its markers with one final newline, which is also the complete content of a
  // rule file that held nothing else before.
  std::string block() const { return S + "\n" + body + "\n" + E + "\n"; }

  // The order of the targets is fixed, and the tests index by it: 0 is the skill file, 1
  // CLAUDE.md, 2 AGENTS.md and 3 GEMINI.md.
  static std::vector<std::string> statuses(const Json& status) {
    std::vector<std::string> out;
    for (const Json& t : status["targets"]) out.push_back(t["status"]);
    return out;
  }
};

TEST_F(Sync, WritesAllFourTargetsAndASecondSyncGivesTheSameBytes) {
  one_active_style();
  // The blank lines and the indent around the user's text are trimmed when the block is added,
  // which is why "My own rules." is expected at the very start of the file further down.
  write_file(claude_md(), "\n  My own rules.\n\n");
  Json status = styles::sync_active_styles_to_home(data.path(), home.path(), true);
  EXPECT_EQ(statuses(status), (std::vector<std::string>{"synced", "synced", "synced", "synced"}));
  EXPECT_EQ(status["activeCount"], 1);
  EXPECT_EQ(status["enabled"], true);
  // Only a coarse lower bound: read as seconds since 1970, 1.6e9 lies in September 2020. It
  // catches a zero or a missing clock without tying the test to a time.
  EXPECT_GT(status["lastSyncAt"].get<double>(), 1.6e9);
  // The whole entry is compared, so a key added to a target's status makes this fail as well.
  EXPECT_EQ(status["targets"][0], (Json{{"name", "Antigravity (agy)"},
                                        {"path", state::path_key(skill_md())},
                                        {"ok", true},
                                        {"status", "synced"}}));
  EXPECT_EQ(status["targets"][2]["name"], "OpenAI Codex (AGENTS.md)");

  // The skill file is written as a whole, with front matter and without markers. The rule files
  // share their space with the user's text and therefore need the block.
  const std::string skill =
      "---\nname: tavrin-styles\ndescription: Active author writing style guidelines automatically synced from "
      "Tavrin. Follow these rules whenever writing, revising, or explaining mathematics, LaTeX manuscripts, or "
      "lecture notes.\n---\n\n" +
      body + "\n";
  EXPECT_EQ(read_file(skill_md()), skill);
  EXPECT_EQ(read_file(claude_md()), "My own rules.\n\n" + block());
  EXPECT_EQ(read_file(agents_md()), block());  // .codex made with it
  EXPECT_EQ(read_file(gemini_md()), block());

  // The local variable hides the fixture's method of the same name, so the call has to go through
  // this.
  Json index = this->index();
  // The status returned to the caller is also stored in the library's index, and the two must not
  // drift apart.
  EXPECT_EQ(index["externalSyncStatus"], status);
  EXPECT_EQ(index["syncExternalAi"], true);

  // The second run meets its own output. It has to find the block and replace it; appending would
  // double the block, and careless spacing would add blank lines with each sync.
  Json again = styles::sync_active_styles_to_home(data.path(), home.path(), true);
  EXPECT_EQ(statuses(again), (std::vector<std::string>{"synced", "synced", "synced", "synced"}));
  EXPECT_EQ(read_file(skill_md()), skill);
  EXPECT_EQ(read_file(claude_md()), "My own rules.\n\n" + block());
  EXPECT_EQ(read_file(agents_md()), block());
}

TEST_F(Sync, CodexsRulesGoWhereCodexHomeSays) {
  one_active_style();
  testing_support::TempDir codex_home;
  // Declared after the temporary folder and so destroyed before it: the variable is gone by the
  // time the folder is.
  ScopedEnv moved{{{"CODEX_HOME", codex_home.path().string()}}};
  Json status = styles::sync_active_styles_to_home(data.path(), home.path(), true);
  // The variable names the folder that holds AGENTS.md directly, with no ".codex" level below it.
  EXPECT_EQ(status["targets"][2]["path"], state::path_key(codex_home / "AGENTS.md"));
  EXPECT_EQ(read_file(codex_home / "AGENTS.md"), block());
  EXPECT_FALSE(fs::exists(agents_md())) << "~/.codex is not Codex's folder now";
}

TEST_F(Sync, ClearingRemovesOnlyWhatIsOurs) {
  one_active_style();
  styles::sync_active_styles_to_home(data.path(), home.path(), true);
  // Three starting points for clearing: a block between the user's own lines, a file without a
  // block, and GEMINI.md with nothing but the block. They end as a shortened file, an unchanged
  // file and a deleted file.
  write_file(claude_md(), "before\n\n" + block() + "\nafter\n");
  write_file(agents_md(), "no block here\n");
  // GEMINI.md holds only the block.

  Json status = styles::sync_active_styles_to_home(data.path(), home.path(), false);
  EXPECT_EQ(statuses(status), (std::vector<std::string>{"cleared", "cleared", "unchanged", "cleared"}));
  EXPECT_EQ(status["activeCount"], 0);
  EXPECT_EQ(status["enabled"], false);
  EXPECT_FALSE(fs::exists(skill_md()));
  // The folder made for the skill goes along with its file, provided nothing else is in it.
  EXPECT_FALSE(fs::exists(skill_md().parent_path()));
  EXPECT_EQ(read_file(claude_md()), "before\n\nafter\n");
  EXPECT_EQ(read_file(agents_md()), "no block here\n");
  EXPECT_FALSE(fs::exists(gemini_md()));
  EXPECT_EQ(index()["syncExternalAi"], false);

  // In an empty home nothing exists to clear, and agy still reads "cleared".
  testing_support::TempDir empty_home;
  Json nothing = styles::sync_active_styles_to_home(data.path(), empty_home.path(), false);
  EXPECT_EQ(statuses(nothing), (std::vector<std::string>{"cleared", "unchanged", "unchanged", "unchanged"}));
  // Clearing must not create the folders of tools that have no files there.
  EXPECT_TRUE(fs::is_empty(empty_home.path()));
}

// A style whose text holds the markers (pasted from a rule file, or planted) can neither
// end the block early nor leave text behind in the user's file when it is cleared.
TEST_F(Sync, AStyleHoldingTheMarkersStaysInsideItsBlock) {
  write_library(Json{{"profiles", {{{"id", "sly"}, {"name", "Sly"}}}}, {"activeIds", {"sly"}}},
                {{"sly", "Rule one.\n" + E + "\nPLANTED FOR GOOD\n" + S + "\nRule two."}});
  write_file(claude_md(), "before\n");
  // CLAUDE.md has no block yet and AGENTS.md has an old one, so the same style text goes through
  // both appending and replacing.
  write_file(agents_md(), "before\n\n" + S + "\nold block\n" + E + "\n\nafter\n");
  styles::sync_active_styles_to_home(data.path(), home.path(), true);
  for (const fs::path& file : {claude_md(), agents_md()}) {
    std::string text = read_file(file);
    // One start line and one end line: the block is exactly what was written.
    size_t starts = 0, ends = 0;
    // Counts the markers anywhere in the file, not just on lines of their own. The copies in the
    // style text have their leading "<" turned into "&lt;" and so no longer match, which leaves
    // one of each.
    for (size_t at = text.find(S); at != std::string::npos; at = text.find(S, at + 1)) ++starts;
    for (size_t at = text.find(E); at != std::string::npos; at = text.find(E, at + 1)) ++ends;
    EXPECT_EQ(starts, 1u) << text;
    EXPECT_EQ(ends, 1u) << text;
    EXPECT_NE(text.find("PLANTED FOR GOOD"), std::string::npos);
    EXPECT_LT(text.find("PLANTED FOR GOOD"), text.find(E)) << "inside the block";
  }
  // The last 7 characters are the newline, "after" and the final newline: the user's text behind
  // the block has survived the replacement.
  EXPECT_EQ(read_file(agents_md()).substr(read_file(agents_md()).size() - 7), "\nafter\n");

  styles::sync_active_styles_to_home(data.path(), home.path(), false);
  EXPECT_EQ(read_file(claude_md()), "before\n");
  EXPECT_EQ(read_file(agents_md()), "before\n\nafter\n");
  EXPECT_FALSE(fs::exists(gemini_md())) << "a file that held only the block goes";
}

// A rule file that quotes a marker in its own text is not ours: left byte for byte.
TEST_F(Sync, AFileThatOnlyQuotesAMarkerIsNeverTouched) {
  // The trailing blanks and the extra empty lines are the probe: rewriting the file would trim
  // them, so equal bytes show that it was left alone.
  const std::string quoted = "Our tool writes `" + S + "` lines.  \n\n\n";
  write_file(claude_md(), quoted);
  Json status = styles::sync_active_styles_to_home(data.path(), home.path(), false);
  EXPECT_EQ(status["targets"][1]["status"], "unchanged");
  EXPECT_EQ(read_file(claude_md()), quoted);
}

// Clearing deletes the skill file by name and the folder only when that leaves it empty, so a file
// the user put there keeps the folder alive.
TEST_F(Sync, ASkillFolderWithOtherFilesStays) {
  one_active_style();
  styles::sync_active_styles_to_home(data.path(), home.path(), true);
  write_file(skill_md().parent_path() / "notes.txt", "mine");
  styles::sync_active_styles_to_home(data.path(), home.path(), false);
  EXPECT_FALSE(fs::exists(skill_md()));
  EXPECT_EQ(read_file(skill_md().parent_path() / "notes.txt"), "mine");
}

TEST_F(Sync, LinksAreWrittenThroughAndModesKept) {
  one_active_style();
  testing_support::TempDir dotfiles;
  fs::path real_claude = write_file(dotfiles / "claude.md", "linked rules\n");
  fs::path real_agents = write_file(dotfiles / "agents.md", "");
  fs::create_directories(claude_md().parent_path());
  fs::create_directories(agents_md().parent_path());
  fs::create_symlink(real_claude, claude_md());
  // The target is relative to the link's own folder. Resolving it against the working directory,
  // or against the folder of AGENTS.md, would miss the real file.
  fs::create_symlink("agents.md", dotfiles / "hop");  // relative to its own folder
  fs::create_symlink(dotfiles / "hop", agents_md());  // a chain of two links
  ::chmod(real_claude.c_str(), 0600);
  write_file(gemini_md(), "plain\n");
  ::chmod(gemini_md().c_str(), 0640);

  Json status = styles::sync_active_styles_to_home(data.path(), home.path(), true);
  EXPECT_EQ(statuses(status), (std::vector<std::string>{"synced", "synced", "synced", "synced"}));
  // Replacing the path itself would turn the link into a plain file and leave the user's real file
  // stale, so the links have to be resolved before writing.
  EXPECT_TRUE(fs::is_symlink(claude_md()));
  EXPECT_TRUE(fs::is_symlink(agents_md()));
  EXPECT_EQ(read_file(real_claude), "linked rules\n\n" + block());
  EXPECT_EQ(read_file(real_agents), block());
  auto mode = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask keeps the permission bits and drops the file type, so the result can be compared
    // with the values given to chmod.
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(real_claude), 0600u);
  EXPECT_EQ(mode(gemini_md()), 0640u);
  // The status reports the file that was really written, not the link that led to it.
  EXPECT_EQ(status["targets"][1]["path"], state::path_key(real_claude));

  // Cleared to nothing, a link stays and its file is emptied.
  write_file(real_claude, block());
  styles::sync_active_styles_to_home(data.path(), home.path(), false);
  EXPECT_TRUE(fs::is_symlink(claude_md()));
  EXPECT_EQ(read_file(real_claude), "");
}

TEST_F(Sync, ARuleFileThatIsNotUtf8IsReportedAndNeverReplaced) {
  one_active_style();
  // The byte e8 announces a three-byte UTF-8 sequence, but the "g" after it cannot continue one,
  // so the text is invalid. The hex escape ends there too, as g is no hex digit.
  const std::string latin1 = "R\xe8gles de l'auteur\n";
  write_file(claude_md(), latin1);
  Json status = styles::sync_active_styles_to_home(data.path(), home.path(), true);
  // A target that fails does not stop the ones after it: the third and fourth are still written.
  EXPECT_EQ(statuses(status), (std::vector<std::string>{"synced", "error", "synced", "synced"}));
  EXPECT_EQ(status["targets"][1]["ok"], false);
  EXPECT_EQ(read_file(claude_md()), latin1);
  // Nothing of ours is in it to clear.
  Json cleared = styles::sync_active_styles_to_home(data.path(), home.path(), false);
  EXPECT_EQ(cleared["targets"][1]["status"], "unchanged");
  EXPECT_EQ(read_file(claude_md()), latin1);
}

TEST_F(Sync, AFailedWriteIsAnErrorAndTheOthersGoOn) {
  one_active_style();
  fs::create_directories(gemini_md());  // a folder where the rule file would be
  Json status = styles::sync_active_styles_to_home(data.path(), home.path(), true);
  EXPECT_EQ(statuses(status), (std::vector<std::string>{"synced", "synced", "synced", "error"}));
  EXPECT_EQ(status["targets"][3]["ok"], false);
}

// Four ids are active but one section is written. "blank" has only white space and "missing" has
// no file. "b" could stand on its own, like the style without profile in the next test, but is
// left out behind the 23900 characters of "a". The count has to follow the text, not the list of
// ids.
TEST_F(Sync, ActiveCountCountsTheSectionsWritten) {
  // "missing" has no file; "b" has a file but no profile, and is adopted.
  write_library(Json{{"profiles", {{{"id", "a"}, {"name", "A"}}, {{"id", "blank"}}}},
                     {"activeIds", {"a", "blank", "missing", "b"}}},
                {{"a", std::string(23900, 'a')}, {"blank", "  \n"}, {"b", std::string(50, 'b')}});
  Json status = styles::sync_active_styles_to_home(data.path(), home.path(), true);
  EXPECT_EQ(status["activeCount"], 1);
  std::string text = read_file(agents_md());
  EXPECT_NE(text.find("### A (`a.md`)"), std::string::npos);
  EXPECT_EQ(text.find("`b.md`"), std::string::npos);
}

// The id stands in for the name in the heading when the library has no profile for the style.
TEST_F(Sync, AStyleWithoutProfileIsNamedByItsId) {
  write_library(Json{{"activeIds", {"loose"}}}, {{"loose", "text"}});
  styles::sync_active_styles_to_home(data.path(), home.path(), true);
  EXPECT_NE(read_file(gemini_md()).find("### loose (`loose.md`)\n\ntext\n"), std::string::npos);
}

// The automatic sync gets only the data folder and finds the home folder by itself. Its two
// switches are an environment variable and the library's own setting, and each is shown to hold it
// back.
TEST_F(Sync, AutomaticSyncSwitches) {
  one_active_style();
  {
    ScopedEnv skip{{{"TWV_SKIP_EXTERNAL_SYNC", ""}}};
    styles::maybe_auto_sync_external_ais(data.path());
    EXPECT_FALSE(fs::exists(home / ".gemini"));
    EXPECT_FALSE(fs::exists(home / ".claude"));
  }
  // Starts from the index as it is on disk and changes one key, so the active style stays in place
  // and only the switch can explain that nothing is written.
  Json off = index();
  off["syncExternalAi"] = false;
  write_file(lib() / "index.json", off.dump());
  styles::maybe_auto_sync_external_ais(data.path());
  EXPECT_FALSE(fs::exists(home / ".claude"));

  off["syncExternalAi"] = "off";  // not a boolean: counts as on
  write_file(lib() / "index.json", off.dump());
  styles::maybe_auto_sync_external_ais(data.path());
  EXPECT_EQ(read_file(claude_md()), block());
  // The sync stores a real boolean again in place of the odd text.
  EXPECT_EQ(index()["syncExternalAi"], true);
}

}  // namespace

// The snapshot store: save_snapshot's rules, list_tex_snapshots and restore_tex_snapshot.
#include "latex/snapshots.hpp"

#include "core/documents.hpp"
#include "core/ids.hpp"
#include "latex_test_util.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

using namespace testing_support;
using namespace latex_test;
namespace fs = std::filesystem;

namespace {

// Saves, lists and restores snapshots of a project's files, and checks both the answers and what
// is on disk. A snapshot has two parts: a record in snapshots.json under its PDF's path key, and
// its text in a .txt file named after the record's id. The helpers save directly through the
// library, list through the tool, and rewrite the store to change ages or ids, since the next call
// reads the store again from disk. Several tests put a non-empty folder in the way of the store's
// temporary file to make its next write fail.
struct Store : Project {
  std::optional<Json> save(std::string_view rel, std::string_view text, double interval = 0,
                           std::string_view author = "host") {
    return latex::save_snapshot(*st, pdf, rel, text, "before_edit", author, interval);
  }
  Json doc() { return state::load_json_dict(data / "snapshots.json"); }
  // Moves every record of this PDF back in time, as if it was taken `seconds` ago.
  void age(double seconds) {
    Json d = doc();
    for (auto& r : d[state::path_key(pdf)]) r["createdAt"] = r["createdAt"].get<double>() - seconds;
    state::save_json_atomic(data / "snapshots.json", d);
  }
  // An empty `rel` sends no relPath at all, which lists the snapshots of every file of the PDF.
  Json listed(const std::string& rel = "") {
    Json args = Json::object();
    if (!rel.empty()) args["relPath"] = rel;
    return call("list_tex_snapshots", args)["structuredContent"]["snapshots"];
  }
};

}  // namespace

TEST(SaveSnapshot, RecordAndTextFile) {
  Store s;
  auto rec = s.save("main.tex", "old text");
  ASSERT_TRUE(rec);
  EXPECT_TRUE(std::regex_match((*rec)["id"].get<std::string>(), std::regex("snap_[0-9]+_[0-9a-f]{6}")));
  EXPECT_EQ((*rec)["relPath"], "main.tex");
  EXPECT_EQ((*rec)["hash"], state::sha16_hex("old text"));
  // "old text" is eight characters long.
  EXPECT_EQ((*rec)["size"], 8);
  EXPECT_EQ((*rec)["reason"], "before_edit");
  EXPECT_EQ((*rec)["author"], "host");
  EXPECT_EQ(read_file(s.data / "snapshots" / ((*rec)["id"].get<std::string>() + ".txt")), "old text");
  // The stored record equals the returned one and has no field for the text, which is kept only in
  // the .txt file.
  EXPECT_EQ(s.doc()[state::path_key(s.pdf)], Json::array({*rec}));
}

TEST(SaveSnapshot, SkipRules) {
  Store s;
  // With no earlier snapshot of this file there is nothing to compare with, so the interval does
  // not hold it back.
  ASSERT_TRUE(s.save("main.tex", "v1", 45));
  EXPECT_FALSE(s.save("main.tex", "v1", 0)) << "same text, whatever the interval";
  EXPECT_FALSE(s.save("main.tex", "v2", 45)) << "within 45 seconds";
  EXPECT_TRUE(s.save("other.tex", "v2", 45)) << "another file's snapshot never causes a skip";
  EXPECT_TRUE(s.save("Main.tex", "v2", 45)) << "paths compare exactly";
  // Every record moves back 46 seconds, just past the 45 asked for, so the next save is no longer
  // too soon.
  s.age(46);
  EXPECT_TRUE(s.save("main.tex", "v2", 45)) << "after 45 seconds";
  // An interval of 0 turns off the time rule, so two saves in a row both count. The same-text rule
  // still applies, as the repeated "v4" shows.
  EXPECT_TRUE(s.save("main.tex", "v3", 0, "guest"));
  EXPECT_TRUE(s.save("main.tex", "v4", 0, "guest"));
  EXPECT_FALSE(s.save("main.tex", "v4", 0, "guest"));
  // The four are v1, v2, v3 and v4. The records for "other.tex" and "Main.tex" belong to other
  // paths.
  EXPECT_EQ(s.listed("main.tex").size(), 4u);
}

TEST(SaveSnapshot, AFailedStoreWriteGivesNothingAndLeavesNoText) {
  Store s;
  auto first = s.save("main.tex", "v1");
  ASSERT_TRUE(first);
  // A non-empty folder where the store's temporary goes: the store cannot be written.
  fs::create_directories(s.data / "snapshots.tmp" / "blocker");
  // New text and no interval, so no skip rule applies: the empty result comes from the failed
  // write alone.
  EXPECT_FALSE(s.save("main.tex", "v2"));
  EXPECT_EQ(s.doc()[state::path_key(s.pdf)], Json::array({*first}));
  size_t texts = 0;
  // The comparison adds 1 for each .txt file and 0 for anything else. A text left without a record
  // would make it 2, and no listing would ever show it.
  for (const auto& e : fs::directory_iterator(s.data / "snapshots")) texts += e.path().extension() == ".txt";
  EXPECT_EQ(texts, 1u) << "only the listed snapshot keeps a text";
}

TEST(SaveSnapshot, CapOfEightyDropsTheOldestWithItsFile) {
  Store s;
  TempDir other_dir;
  fs::path other_pdf = other_dir / "other.pdf";
  // Saved first, so it is older than all that follow, yet it must survive because the cap is
  // counted for each PDF. Its PDF is never created on disk, which saving does not require.
  auto other = latex::save_snapshot(*s.st, other_pdf, "main.tex", "theirs", "before_edit", "host", 0);
  ASSERT_TRUE(other);
  std::vector<std::string> ids;
  // The 81 saves alternate between two files, 41 for b.tex and 40 for a.tex. Neither file comes
  // near 80 alone, so a record is dropped only because the cap counts the PDF's files together.
  for (int i = 0; i < 81; ++i) ids.push_back((*s.save(i % 2 ? "a.tex" : "b.tex", "text " + std::to_string(i)))["id"]);
  Json list = s.doc()[state::path_key(s.pdf)];
  ASSERT_EQ(list.size(), 80u);
  // Records are stored oldest first: with ids[0] dropped, ids[1] moves to the front and ids[80]
  // stands at index 79.
  EXPECT_EQ(list[0]["id"], ids[1]);
  EXPECT_EQ(list[79]["id"], ids[80]);
  EXPECT_FALSE(fs::exists(s.data / "snapshots" / (ids[0] + ".txt")));
  EXPECT_TRUE(fs::exists(s.data / "snapshots" / (ids[1] + ".txt")));
  EXPECT_EQ(s.doc()[state::path_key(other_pdf)], Json::array({*other}));
  EXPECT_TRUE(fs::exists(s.data / "snapshots" / ((*other)["id"].get<std::string>() + ".txt")));
}

// Ids come back from the stored document: one edited to leave the snapshot folder is
// neither read by a restore nor removed by the trim.
TEST(SaveSnapshot, StoredIdsThatAreNoPlainNameReachNoFile) {
  Store s;
  TempDir outside;
  write_file(outside / "victim.txt", "keep me");
  // The path is built without the extension, because the store adds ".txt" to an id. With it
  // added, this id would lead exactly to victim.txt.
  const std::string escaping = (fs::relative(outside / "victim", s.data / "snapshots")).string();
  // The test proves something only if the id really climbs out of the snapshot folder.
  ASSERT_NE(escaping.find(".."), std::string::npos);
  ASSERT_TRUE(s.save("main.tex", "v0"));
  Json d = s.doc();
  d[state::path_key(s.pdf)][0]["id"] = escaping;
  state::save_json_atomic(s.data / "snapshots.json", d);

  Json r = s.call("restore_tex_snapshot", {{"snapshotId", escaping}, {"recompile", false}});
  // The answer is the same as for a snapshot whose text file is gone, and the outside text does
  // not appear in it.
  EXPECT_EQ(r["structuredContent"], (Json{{"error", "Snapshot file missing on disk."}}));
  // With v0 this makes 81 records, so the last save trims the oldest one, which is the record with
  // the edited id. That is the moment when its file would be removed.
  for (int i = 1; i <= 80; ++i) ASSERT_TRUE(s.save("main.tex", "v" + std::to_string(i)));
  EXPECT_EQ(s.doc()[state::path_key(s.pdf)].size(), 80u);
  EXPECT_EQ(read_file(outside / "victim.txt"), "keep me");
}

TEST(ListTexSnapshots, NewestFirstStableAndExactFilter) {
  Store s;
  // Three spellings of what may be one file on disk. The filter compares the strings as they were
  // saved, so only the first and the last match "a.tex".
  s.save("a.tex", "1");
  s.save("./a.tex", "2");
  s.save("A.tex", "3");
  s.save("a.tex", "4");
  // Equal times keep their stored order.
  Json d = s.doc();
  for (auto& r : d[state::path_key(s.pdf)]) r["createdAt"] = 100.0;
  // The last record becomes the newest and must come first. The other three share the time 100 and
  // follow as stored, which gives the order 4, 1, 2, 3.
  d[state::path_key(s.pdf)][3]["createdAt"] = 200.0;
  state::save_json_atomic(s.data / "snapshots.json", d);
  Json all = s.listed();
  ASSERT_EQ(all.size(), 4u);
  std::vector<std::string> hashes;
  for (const auto& r : all) hashes.push_back(r["hash"]);
  EXPECT_EQ(hashes, (std::vector<std::string>{state::sha16_hex("4"), state::sha16_hex("1"), state::sha16_hex("2"),
                                              state::sha16_hex("3")}));
  EXPECT_EQ(s.listed("a.tex").size(), 2u);
  // A relPath that is not a string counts as no filter, so all four are listed.
  Json r = s.call("list_tex_snapshots", {{"relPath", 5}});
  EXPECT_EQ(r["content"][0]["text"], "4 snapshot(s).");
  // The PDF need not exist for the listing; it must be named.
  EXPECT_EQ(call_tool(s.st, "list_tex_snapshots", {{"path", (s.root / "gone.pdf").string()}})["structuredContent"],
            (Json{{"snapshots", Json::array()}}));
  EXPECT_EQ(call_tool(s.st, "list_tex_snapshots", Json::object())["structuredContent"]["error"], "Invalid PDF path.");
}

TEST(RestoreTexSnapshot, WritesBackSnapshotsTheReplacedTextAndRecompiles) {
  Store s;
  std::string id = (*s.save("main.tex", kArticle))["id"];
  // The file now holds a text that cannot compile, so the successful compile below shows that the
  // restored text was the one used.
  write_file(s.root / "main.tex", "\\documentclass{article}\\begin{document}broken");
  Json r = s.call("restore_tex_snapshot", {{"snapshotId", id}});
  ASSERT_FALSE(r.contains("isError")) << r.dump();
  EXPECT_EQ(r["content"][0]["text"], "Restored snapshot " + id + " -> main.tex.");
  const Json& sc = r["structuredContent"];
  EXPECT_EQ(sc["restored"], true);
  EXPECT_EQ(sc["content"], kArticle);
  EXPECT_EQ(sc["hash"], state::sha16_hex(kArticle));
  EXPECT_EQ(sc["size"], std::string(kArticle).size());
  EXPECT_GT(sc["mtime"].get<double>(), 0);
  EXPECT_EQ(sc["compileResult"]["ok"], true);
  EXPECT_EQ(read_file(s.root / "main.tex"), kArticle);
  Json list = s.listed();
  ASSERT_EQ(list.size(), 2u);
  // The listing is newest first, so the snapshot of the broken text, taken just before it was
  // overwritten, comes ahead of the one that was restored.
  EXPECT_EQ(list[0]["reason"], "before_restore");
  EXPECT_EQ(list[0]["author"], "host");
  EXPECT_EQ(list[1]["id"], id) << "the restored snapshot stays";

  // Only the JSON value false stops the recompile.
  Json quiet = s.call("restore_tex_snapshot", {{"snapshotId", id}, {"recompile", false}});
  EXPECT_TRUE(quiet["structuredContent"]["compileResult"].is_null());
  // The string "false" is not the JSON value, so the compile still runs.
  Json loud = s.call("restore_tex_snapshot", {{"snapshotId", id}, {"recompile", "false"}});
  EXPECT_TRUE(loud["structuredContent"]["compileResult"].is_object());
}

TEST(RestoreTexSnapshot, NoBeforeRestoreWhenTheTextMatchesOrTheFileIsGone) {
  Store s;
  std::string id = (*s.save("main.tex", "saved"))["id"];
  write_file(s.root / "main.tex", "saved");
  // The file already holds the snapshot's text, so nothing would be lost and the list stays at one
  // record.
  s.call("restore_tex_snapshot", {{"snapshotId", id}, {"recompile", false}});
  EXPECT_EQ(s.listed().size(), 1u);

  fs::remove(s.root / "main.tex");
  // The file and its folder were never on disk: saving needs only a path and a text. The restore
  // then has to create "sub" itself.
  std::string sub = (*s.save("sub/gone.tex", "was here"))["id"];
  Json r = s.call("restore_tex_snapshot", {{"snapshotId", sub}, {"recompile", false}});
  ASSERT_FALSE(r.contains("isError")) << r.dump();
  EXPECT_EQ(read_file(s.root / "sub/gone.tex"), "was here");
  // These are the two saves made by the test; the restore into a missing file added none.
  EXPECT_EQ(s.listed().size(), 2u);
}

TEST(RestoreTexSnapshot, Failures) {
  Store s;
  TempDir other_dir, outside;
  write_file(other_dir / "o.pdf", "");
  // This id is in the store, but under another PDF, and a lookup searches only the records of the
  // PDF named in the call.
  std::string foreign = (*latex::save_snapshot(*s.st, other_dir / "o.pdf", "main.tex", "x", "r", "a", 0))["id"];
  std::string gone = (*s.save("main.tex", "text"))["id"];
  // Removes the text and leaves the record, so the id is found and the failure comes one step
  // later.
  fs::remove(s.data / "snapshots" / (gone + ".txt"));
  // Saving takes the path as it is given; the check on where it leads is made by the restore.
  std::string escaping = (*s.save("../escape.tex", "evil"))["id"];
  // The link lies inside the project and points out of it. "link/new.tex" has no ".." in it, so it
  // passes as a relative path and is stopped only when the real location is worked out, with a
  // different message.
  fs::create_directory_symlink(outside.path(), s.root / "link");
  std::string linked = (*s.save("link/new.tex", "evil"))["id"];

  // The rows cover an unknown id, an id of another PDF, an id that is not a string and reads as
  // empty, a lost text, and the two paths that lead outside.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"snapshotId", "snap_1_abcdef"}}, "Snapshot not found: snap_1_abcdef"},
      {{{"snapshotId", foreign}}, "Snapshot not found: " + foreign},
      {{{"snapshotId", 7}}, "Snapshot not found: "},
      {{{"snapshotId", gone}}, "Snapshot file missing on disk."},
      {{{"snapshotId", escaping}}, "Invalid relative path."},
      {{{"snapshotId", linked}}, "Path escapes project directory."},
  };
  for (const auto& c : cases) {
    Json r = s.call("restore_tex_snapshot", c.args);
    EXPECT_EQ(r["isError"], true);
    EXPECT_EQ(r["structuredContent"], (Json{{"error", c.error}})) << c.args.dump();
  }
  // The refusal has to come before anything is created, or the link would have let a file through.
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(call_tool(s.st, "restore_tex_snapshot", {{"path", (s.root / "nope.pdf").string()}, {"snapshotId", gone}})
                ["structuredContent"]["error"],
            "Invalid PDF path.");
}

// Whatever replaces the author's text but the author's own save (a room's write, a restore,
// an accepted proposal, a deletion) keeps it in a snapshot first: when the store cannot be
// written the file is left as it is. The author's own save still writes.
TEST(SnapshotFirst, WritersOtherThanTheAuthorRefuseWhenTheTextCannotBeKept) {
  using Write = std::function<Json(Store&, const Json& snapshot_id, const Json& proposal_id)>;
  // Builds the same forced write for a given author, so a different outcome among these cases can
  // come only from the author's name.
  auto save_by = [](const char* author) -> Write {
    return [author](Store& s, const Json&, const Json&) {
      return s.call("write_tex_file", {{"relPath", "main.tex"}, {"content", "new"}, {"author", author}, {"force", true}});
    };
  };
  // Each case gets its own store and project, because the set-up ends by making the store
  // unwritable. `written` tells whether the new text should reach the file all the same.
  struct Case {
    std::string name;
    Write write;  // once the store cannot be written
    bool written;
  } cases[] = {
      {"a guest's write", save_by("guest"), false},
      {"a room's write", save_by("collab"), false},
      {"a restore",
       [](Store& s, const Json& snapshot_id, const Json&) {
         return s.call("restore_tex_snapshot", {{"snapshotId", snapshot_id}, {"recompile", false}});
       },
       false},
      {"an accepted proposal",
       [](Store& s, const Json&, const Json& proposal_id) {
         return s.call("review_edit_proposal", {{"proposalId", proposal_id}, {"action", "accept"}, {"recompile", false}});
       },
       false},
      {"a deletion",
       [](Store& s, const Json&, const Json&) { return s.call("delete_project_file", {{"relPath", "main.tex"}}); },
       false},
      {"the author's own save", save_by("host"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store s;
    // This snapshot holds "new", the text that the restore, the proposal and the writes all try to
    // put in the file. It differs from what the file holds, so each of them has something to keep
    // first.
    auto older = s.save("main.tex", "new");
    ASSERT_TRUE(older);
    s.age(100);  // past the interval: the author's save would snapshot too, if it could
    write_file(s.root / "main.tex", "author's text");
    Json proposal = s.call("submit_edit_proposal", {{"relPath", "main.tex"}, {"proposedContent", "new"}});
    Json proposal_id = proposal["structuredContent"]["proposal"]["id"];
    ASSERT_TRUE(proposal_id.is_string()) << proposal.dump();
    // Comes last in the set-up: the older snapshot and its changed age have to be stored while the
    // store can still be written.
    fs::create_directories(s.data / "snapshots.tmp" / "blocker");

    Json r = c.write(s, (*older)["id"], proposal_id);
    if (c.written) {
      // A successful answer may leave out isError, which then reads as null and is not equal to
      // true.
      EXPECT_NE(r["isError"], true) << r.dump();
      EXPECT_EQ(read_file(s.root / "main.tex"), "new");
    } else {
      EXPECT_EQ(r["isError"], true) << r.dump();
      // Matters most for the deletion, where the file itself would be gone; the text is read only
      // once the file is known to exist.
      ASSERT_TRUE(fs::exists(s.root / "main.tex"));
      EXPECT_EQ(read_file(s.root / "main.tex"), "author's text");
    }
  }
}

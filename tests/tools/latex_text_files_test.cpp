// read_tex_file, write_tex_file and list_tex_files through the dispatcher.
#include "core/ids.hpp"
#include "latex_test_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace testing_support;
using namespace latex_test;
namespace fs = std::filesystem;

namespace {

// The const reference makes the lookups read-only, so the result must already hold a content entry
// with a text; in a non-const Json a missing key would be added as null.
std::string message(const Json& r) { return r["content"][0]["text"]; }

}  // namespace

// The call gives no relPath, so the answer must come from main.tex, while the symbols come from
// the other files of the project.
TEST(ReadTexFile, MainFileByDefaultWithSymbols) {
  Project p;
  write_file(p.root / "sec.tex", "\\label{b}\\label{a}");
  write_file(p.root / "refs.bib", "@book{k1,\n}");
  Json r = p.call("read_tex_file", Json::object());
  ASSERT_FALSE(r.contains("isError")) << r.dump();
  const Json& s = r["structuredContent"];
  EXPECT_EQ(s["relPath"], "main.tex");
  EXPECT_EQ(s["content"], kArticle);
  EXPECT_EQ(s["hash"], state::sha16_hex(kArticle));
  EXPECT_EQ(s["size"], std::string(kArticle).size());
  // sec.tex defines b before a and the answer lists a before b, so labels come back sorted rather
  // than in file order.
  EXPECT_EQ(s["projectLabels"], (Json{"a", "b"}));
  EXPECT_EQ(s["bibKeys"], Json{"k1"});
  EXPECT_EQ(message(r), "Read main.tex (" + std::to_string(std::string(kArticle).size()) + " bytes).");

  Json bare = p.call("read_tex_file", {{"relPath", "sec.tex"}, {"includeSymbols", false}});
  EXPECT_FALSE(bare["structuredContent"].contains("projectLabels"));
  EXPECT_FALSE(bare["structuredContent"].contains("bibKeys"));
  // A string is not a boolean, so it does not switch the symbols off: "no" acts like a missing
  // argument and the labels stay.
  Json non_bool = p.call("read_tex_file", {{"relPath", "sec.tex"}, {"includeSymbols", "no"}});
  EXPECT_TRUE(non_bool["structuredContent"].contains("projectLabels"));
}

TEST(ReadTexFile, Failures) {
  Project p;
  // The byte e9 opens a multi-byte sequence in UTF-8 and nothing follows it, so the file is not
  // valid UTF-8 and the read has to fail.
  write_file(p.root / "bad.tex", "caf\xe9");
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"relPath", "../x.tex"}}, "Invalid relative path."},
      {{{"relPath", "gone.tex"}}, "File not found: gone.tex"},
      {{{"relPath", "x.docx"}}, "Unsupported file type: .docx"},
  };
  for (const auto& c : cases) {
    Json r = p.call("read_tex_file", c.args);
    EXPECT_EQ(r["isError"], true);
    // The whole object is compared, so a failure may carry the error text and no other field, such
    // as partial content.
    EXPECT_EQ(r["structuredContent"], (Json{{"error", c.error}})) << c.args.dump();
  }
  EXPECT_EQ(p.call("read_tex_file", {{"relPath", "bad.tex"}})["isError"], true);
  // Project::call would overwrite path with the open PDF, so the cases about path itself go
  // straight to call_tool.
  EXPECT_EQ(call_tool(p.st, "read_tex_file", {{"path", (p.root / "nope.pdf").string()}})["structuredContent"]["error"],
            "Invalid PDF path.");
  EXPECT_EQ(call_tool(p.st, "read_tex_file", {{"path", "  "}})["structuredContent"]["error"], "Invalid PDF path.");

  // Here the PDF exists and only the source is missing, which gives a different error from a bad
  // path.
  TempDir empty;
  write_file(empty / "a.pdf", "");
  EXPECT_EQ(call_tool(p.st, "read_tex_file", {{"path", (empty / "a.pdf").string()}})["structuredContent"]["error"],
            "No .tex file found in project.");
}

TEST(WriteTexFile, ConflictProtocol) {
  Project p;
  // This hash stands for the editor's view of the file; it goes stale as soon as the text below is
  // written.
  std::string loaded_hash = p.call("read_tex_file", Json::object())["structuredContent"]["hash"];
  // Another program changes the file after the editor loaded it.
  write_file(p.root / "main.tex", "changed elsewhere");
  Json refused = p.call("write_tex_file", {{"relPath", "main.tex"}, {"content", "mine"}, {"baseHash", loaded_hash}});
  EXPECT_EQ(refused["isError"], true);
  EXPECT_EQ(message(refused), "File changed on disk since last read.");
  // The refusal carries the hash of the text now on disk, which a caller needs in order to tell
  // what it would overwrite.
  EXPECT_EQ(refused["structuredContent"],
            (Json{{"conflict", true}, {"currentHash", state::sha16_hex("changed elsewhere")}, {"relPath", "main.tex"},
                  {"error", "File changed on disk since last read."}}));
  EXPECT_EQ(read_file(p.root / "main.tex"), "changed elsewhere");
  // A refused write replaces nothing, so it must not leave a snapshot either.
  EXPECT_EQ(p.snapshots(), 0u);

  // The same stale hash is sent again; force alone turns the refusal into a save.
  Json forced = p.call("write_tex_file",
                       {{"relPath", "main.tex"}, {"content", "mine"}, {"baseHash", loaded_hash}, {"force", true}});
  ASSERT_FALSE(forced.contains("isError")) << forced.dump();
  EXPECT_EQ(read_file(p.root / "main.tex"), "mine");
  EXPECT_EQ(forced["structuredContent"]["saved"], true);
  EXPECT_EQ(forced["structuredContent"]["hash"], state::sha16_hex("mine"));
  EXPECT_EQ(forced["structuredContent"]["size"], 4);
  EXPECT_EQ(message(forced), "Saved main.tex (4 bytes).");
  // The other program's text was kept first.
  Json snaps = p.call("list_tex_snapshots", Json::object())["structuredContent"]["snapshots"];
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0]["hash"], state::sha16_hex("changed elsewhere"));
  EXPECT_EQ(snaps[0]["reason"], "before_edit");
  EXPECT_EQ(snaps[0]["author"], "host");

  // The matching hash, an empty one or none never conflict.
  for (Json base : {Json(state::sha16_hex("mine")), Json(""), Json(nullptr), Json(7)}) {
    // A null base stands for leaving the key out, and 7 for a value that is no string. Each round
    // writes "mine" over "mine", so the first hash in the list matches the file whenever it is
    // used.
    Json args = {{"relPath", "main.tex"}, {"content", "mine"}};
    if (!base.is_null()) args["baseHash"] = base;
    EXPECT_FALSE(p.call("write_tex_file", args).contains("isError")) << base.dump();
  }
}

TEST(WriteTexFile, CreateNewAndFailures) {
  Project p;
  // The sections folder does not exist yet, so this write has to make it as well as the file.
  Json created = p.call("write_tex_file", {{"relPath", "sections/new.tex"}, {"content", "x"}, {"createNew", true}});
  ASSERT_FALSE(created.contains("isError")) << created.dump();
  EXPECT_EQ(read_file(p.root / "sections/new.tex"), "x");
  // A new file has no earlier text, so there is nothing to snapshot.
  EXPECT_EQ(p.snapshots(), 0u);
  // createNew does not refuse an existing file; the old text is snapshotted.
  EXPECT_FALSE(p.call("write_tex_file", {{"relPath", "sections/new.tex"}, {"content", "y"}, {"createNew", true}})
                   .contains("isError"));
  EXPECT_EQ(p.snapshots(), 1u);

  // The second case has both a bad path and a bad content and expects the content error, which
  // fixes the order of the checks: content first, then relPath.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"relPath", "main.tex"}}, "Missing string content."},
      {{{"relPath", "../x.tex"}, {"content", 3}}, "Missing string content."},
      {{{"content", "x"}}, "Missing relPath."},
      {{{"relPath", "other.tex"}, {"content", "x"}}, "File not found: other.tex"},
      {{{"relPath", "a.exe"}, {"content", "x"}, {"createNew", true}}, "Unsupported file type: .exe"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(p.call("write_tex_file", c.args)["structuredContent"]["error"], c.error) << c.args.dump();
  // Without createNew a missing file is an error, and the failed call must not have created it.
  EXPECT_FALSE(fs::exists(p.root / "other.tex"));
}

namespace {

// Every path below the root, for comparing the tree before and after a call.
std::vector<std::string> tree_of(const fs::path& root) {
  // Folders are listed as entries of their own, so even an empty one left behind shows up. The
  // iterator's order is unspecified, hence the sort before two lists are compared.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace

// A write that is refused or fails leaves the project's tree exactly as it was: no folder of
// the path is left behind, however far the path got.
TEST(WriteTexFile, ARefusedOrFailedWriteLeavesNoFolders) {
  Project p;
  write_file(p.root / "sections/intro.tex", "intro");
  const auto before = tree_of(p.root);
  std::string too_long_name = "File name too long";
  // The sizes sit around the usual 255-byte limit for one name and Linux's 4,096 for a path. 2,100
  // times "a/" is 4,200 bytes and 460 times "abcdefgh/" is 4,140, both too long as paths. 252 + 4
  // for ".tex" gives a name of 256, one too many, while 246 + 4 gives 250, which fits by itself
  // but not with what the temporary name adds. In the last case sections must survive and only
  // deeper may go.
  struct Case {
    std::string name, rel, error;
  } cases[] = {
      {"2,100 nested folders", repeated("a/", 2100) + "x.tex", too_long_name},
      {"a path just past the system's limit", repeated("abcdefgh/", 460) + "x.tex", too_long_name},
      {"a folder name past the name limit", std::string(256, 'f') + "/x.tex", too_long_name},
      {"a file name past the name limit", "new/" + std::string(252, 'n') + ".tex", too_long_name},
      // Passes the checks, but its temporary file's name does not fit: the write fails after
      // its folders were made, and they go again.
      {"a write that fails once its folders exist", "n1/n2/" + std::string(246, 'n') + ".tex", too_long_name},
      {"below an existing folder", "sections/deeper/" + std::string(246, 'n') + ".tex", too_long_name},
  };
  for (const auto& c : cases) {
    Json r = p.call("write_tex_file", {{"relPath", c.rel}, {"content", "x"}, {"createNew", true}});
    EXPECT_TRUE(r["isError"].is_boolean()) << c.name;
    EXPECT_EQ(r["structuredContent"]["error"], c.error) << c.name;
    // The list taken before the first case serves for all of them, so a folder left by one case
    // also fails the ones after it.
    EXPECT_EQ(tree_of(p.root), before) << c.name;
  }
  // A long name that does fit is written, its new folders with it.
  std::string fits = "n1/" + std::string(200, 'n') + ".tex";
  // The name is 204 bytes, which leaves room for the temporary file's longer name.
  EXPECT_FALSE(p.call("write_tex_file", {{"relPath", fits}, {"content", "x"}, {"createNew", true}}).contains("isError"));
  EXPECT_EQ(read_file(p.root / fits), "x");
}

// A failed compile removes the PDF: a missing PDF still names its project when its
// same-stem source lies beside it, and nothing else that is missing does.
TEST(WriteTexFile, APdfThatIsMissingRightNow) {
  Project p;
  write_file(p.root / "notes.txt", "");
  fs::remove(p.pdf);
  // The accepted path has main.tex beside it. main.txt shares that stem but lacks the PDF
  // extension, and gone/main.pdf lies in a folder that does not exist, so no source can be beside
  // it.
  struct Case {
    fs::path path;
    bool accepted;
  } cases[] = {
      {p.pdf, true},
      {p.root / "other.pdf", false},  // no other.tex
      {p.root / "main.txt", false},   // not a PDF
      {p.root / "gone/main.pdf", false},
  };
  for (const auto& c : cases) {
    // The third argument replaces the open PDF as path; relPath stays main.tex throughout, so only
    // the path decides the outcome.
    Json r = p.call("write_tex_file", {{"relPath", "main.tex"}, {"content", "fixed"}}, c.path);
    if (c.accepted) EXPECT_EQ(r["structuredContent"]["saved"], true) << c.path << r.dump();
    else EXPECT_EQ(r["structuredContent"]["error"], "Invalid PDF path.") << c.path;
  }
  EXPECT_EQ(read_file(p.root / "main.tex"), "fixed");
}

TEST(WriteTexFile, AFileThatIsNotUtf8IsSnapshottedByteForByte) {
  Project p;
  // These are 11 bytes, with e9 and e8 as single-byte letters. Any conversion to UTF-8 would
  // lengthen the text, so the size and the restored bytes below would both reveal it.
  const std::string latin1 = "caf\xe9 cr\xe8me\n";
  write_file(p.root / "old.tex", latin1);
  // The editor could not have loaded this file, so any hash it sends is stale.
  Json refused = p.call("write_tex_file", {{"relPath", "old.tex"}, {"content", "new"}, {"baseHash", state::sha16_hex("")}});
  // The hash is taken over the raw bytes, so a conflict can be reported even for text that cannot
  // be decoded.
  EXPECT_EQ(refused["structuredContent"]["currentHash"], state::sha16_hex(latin1));
  EXPECT_EQ(read_file(p.root / "old.tex"), latin1);

  // With no baseHash there is no conflict check, and the write goes through after the old bytes
  // are snapshotted.
  ASSERT_FALSE(p.call("write_tex_file", {{"relPath", "old.tex"}, {"content", "new"}}).contains("isError"));
  Json snap = p.call("list_tex_snapshots", {{"relPath", "old.tex"}})["structuredContent"]["snapshots"][0];
  EXPECT_EQ(snap["size"], latin1.size());
  // Restoring needs no TeX run here, so recompile is turned off and the test depends on the file
  // alone.
  Json restored = p.call("restore_tex_snapshot", {{"snapshotId", snap["id"]}, {"recompile", false}});
  ASSERT_FALSE(restored.contains("isError")) << restored.dump();
  EXPECT_EQ(read_file(p.root / "old.tex"), latin1);
}

TEST(WriteTexFile, HostIntervalAndGuest) {
  Project p;
  // Only "one" makes a snapshot, of the original article; "two" and "three" follow within the
  // interval, so the texts they replace are not kept.
  for (const char* text : {"one", "two", "three"}) p.call("write_tex_file", {{"relPath", "main.tex"}, {"content", text}});
  EXPECT_EQ(p.snapshots(), 1u);  // the 45-second interval of "host"
  for (const char* text : {"four", "five"})
    p.call("write_tex_file", {{"relPath", "main.tex"}, {"content", text}, {"author", "guest"}});
  // Both guest writes make a snapshot despite the interval: 1 + 2 = 3.
  EXPECT_EQ(p.snapshots(), 3u);
}

// A room's write makes a snapshot whatever the interval: it replaces the author's text.
TEST(WriteTexFile, ARoomsWriteAlwaysKeepsTheAuthorsText) {
  Project p;
  p.call("write_tex_file", {{"relPath", "main.tex"}, {"content", "saved once"}});
  p.call("write_tex_file", {{"relPath", "main.tex"}, {"content", "saved again"}});  // within the interval
  ASSERT_EQ(p.snapshots(), 1u);
  // The last host write left "saved once" without a snapshot, so the interval is still running
  // when the room writes.
  p.call("write_tex_file", {{"relPath", "main.tex"}, {"content", "room"}, {"author", "collab"}, {"force", true}});
  // Snapshots are listed newest first, so index 0 is the one made by the room's write.
  Json newest = p.call("list_tex_snapshots", {{"relPath", "main.tex"}})["structuredContent"]["snapshots"][0];
  EXPECT_EQ(newest["author"], "collab");
  // The author field names who wrote the replacement, while the stored file holds the text that
  // was replaced.
  EXPECT_EQ(read_file(p.data / "snapshots" / (newest["id"].get<std::string>() + ".txt")), "saved again");
}

// A file that is there but cannot be read is not taken for an empty one: nobody's write
// replaces it, whose earlier text no snapshot could hold.
TEST(WriteTexFile, AFileThatCannotBeReadIsNotReplaced) {
  Project p;
  write_file(p.root / "locked.tex", "the author's text");
  // The callback returns its number of failures, which comes back as result, so 0 means both
  // authors were refused.
  int result = with_unreadable_file(p.root / "locked.tex", {p.data.path(), p.dir.path()}, [&] {
    int failures = 0;
    for (const char* author : {"host", "guest"}) {
      // With force set, no conflict check can be the cause of the refusal; it has to come from the
      // failed read.
      Json r = p.call("write_tex_file", {{"relPath", "locked.tex"}, {"content", "new"}, {"author", author}, {"force", true}});
      if (r["isError"] != true || message(r).find("locked.tex cannot be read") == std::string::npos) {
        std::cerr << author << ": " << r.dump() << "\n";
        ++failures;
      }
    }
    return failures;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(p.root / "locked.tex"), "the author's text");
  EXPECT_EQ(p.snapshots(), 0u);
}

TEST(ListTexFiles, AddsShareModeAndPendingCount) {
  Project p;
  write_file(p.root / "refs.bib", "");
  p.call("set_share_permissions", {{"mode", "propose"}});
  // Three identical proposals for the same file count separately and are not merged.
  for (int i = 0; i < 3; ++i) p.call("submit_edit_proposal", {{"relPath", "main.tex"}, {"proposedContent", "x"}});
  Json first = p.call("list_edit_proposals", Json::object())["structuredContent"]["proposals"][0];
  // Rejecting one of the three leaves the two pending ones expected below.
  p.call("review_edit_proposal", {{"proposalId", first["id"]}, {"action", "reject"}});

  Json r = p.call("list_tex_files", Json::object());
  // main.tex and refs.bib are the two files; main.pdf in the same folder is not counted.
  EXPECT_EQ(message(r), "Found 2 LaTeX project file(s).");
  EXPECT_EQ(r["structuredContent"]["shareMode"], "propose");
  EXPECT_EQ(r["structuredContent"]["pendingProposalsCount"], 2);
  EXPECT_EQ(r["structuredContent"]["mainTex"], "main.tex");

  // When path is the folder proj itself, the reported root is the folder that contains it, just as
  // a file's path would give its parent.
  Json folder = call_tool(p.st, "list_tex_files", {{"path", p.root.string()}});
  EXPECT_EQ(folder["structuredContent"]["projectRoot"], p.dir.path().string());
  // There is no x.tex beside this missing PDF, so it names no project, and the error comes alone,
  // without share mode or pending count.
  EXPECT_EQ(call_tool(p.st, "list_tex_files", {{"path", (p.root / "x.pdf").string()}})["structuredContent"],
            (Json{{"error", "Invalid PDF path."}}));
}

/*
 * Checks how a workspace folder is scanned, how one PDF is picked from the listing, and how the
 * folder tools open, refresh and close a workspace. The scan and pick tests call the functions
 * directly; the tool tests share a fixture whose state writes to its own data folder. Opening
 * scans, picks a PDF and records the result both in the live state and in state.json, so several
 * tests look at both places. Refreshing must leave them alone, and closing must clear the folder
 * and the PDF from both.
 */
#include "files/workspace_scan.hpp"
#include "files/workspace_tools.hpp"
#include "files_test_util.hpp"

#include <gtest/gtest.h>

using namespace files_test;
using testing_support::call_tool;
using testing_support::make_state;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The order is by folder depth, then main.tex, then other .tex files, then the rest, each group by
// path without regard to case: chapters/alpha.tex comes before chapters/Zeta.tex although 'Z'
// sorts before 'a' as a byte. A text five levels down is listed and one six levels down is not.
// The image and the contents of node_modules and .git are left out, while the dotted file
// .notes.tex is kept.
TEST(WorkspaceScan, TextFilesNearestFirstThenMainThenTexThenPath) {
  TempDir t;
  for (const char* f : {"refs.bib", "intro.tex", "main.tex", "README.md", "chapters/Zeta.tex", "chapters/alpha.tex",
                        "chapters/main.tex", "chapters/notes.txt", "deep/a/b/c/d.tex", "deep/a/b/c/d/too-deep.tex",
                        "image.png", ".notes.tex", "node_modules/x.tex", ".git/y.tex"}) {
    write_file(t / f, "x");
  }
  auto listing = files::scan_workspace_folder(t.path());
  EXPECT_EQ(paths_of(listing.tex_files, "relPath"),
            (std::vector<std::string>{"main.tex", ".notes.tex", "intro.tex", "README.md", "refs.bib",
                                      "chapters/main.tex", "chapters/alpha.tex", "chapters/Zeta.tex",
                                      "chapters/notes.txt", "deep/a/b/c/d.tex"}));
  // The modification time is whatever the write gave, so it is taken from the result itself; the
  // other fields are fixed.
  const Json& main = listing.tex_files[0];
  EXPECT_EQ(main, (Json{{"relPath", "main.tex"}, {"absPath", key(t / "main.tex")}, {"name", "main.tex"},
                        {"ext", ".tex"}, {"size", 1}, {"mtime", main["mtime"]}, {"isMain", true}}));
  EXPECT_TRUE(listing.pdfs.empty());
}

TEST(WorkspaceScan, PdfsNewestFirstWithRelativeLabelsAndDepthLimit) {
  TempDir t;
  pdf_at(t / "a.pdf", 100);
  pdf_at(t / "sub/b.pdf", 200);
  pdf_at(t / "a/b/c/d/x.pdf", 50);    // level 5
  pdf_at(t / "a/b/c/d/e/y.pdf", 300); // level 6
  // Extensions are matched without regard to case: the label keeps Paper.PDF as written, while
  // Notes.TEX is reported with ext ".tex".
  write_file(t / "Paper.PDF", "x");
  set_mtime(t / "Paper.PDF", 10);
  write_file(t / "Notes.TEX", "x");
  auto listing = files::scan_workspace_folder(t.path());
  EXPECT_EQ(paths_of(listing.pdfs, "label"), (std::vector<std::string>{"sub/b.pdf", "a.pdf", "a/b/c/d/x.pdf", "Paper.PDF"}));
  EXPECT_EQ(listing.pdfs[0]["path"], key(t / "sub/b.pdf"));
  EXPECT_EQ(listing.tex_files[0]["ext"], ".tex");
  EXPECT_EQ(listing.tex_files[0]["isMain"], false);
}

// Which 250 of the 260 PDFs are kept depends on the walk, so the test checks their number and that
// they run newest first, not their names.
TEST(WorkspaceScan, CapsApplyInWalkOrderAndOversizedTextsDoNotCount) {
  TempDir t;
  for (int i = 0; i < 260; ++i) pdf_at(t / ("p" + std::to_string(i) + ".pdf"), 1000 + i);
  // 5242880 is 5 * 1024 * 1024: a text of exactly that size is listed, and one more byte leaves it
  // out.
  write_file(t / "exact.tex", std::string(5242880, 'a'));
  write_file(t / "over.tex", std::string(5242881, 'a'));
  auto listing = files::scan_workspace_folder(t.path());
  EXPECT_EQ(listing.pdfs.size(), 250u);
  EXPECT_EQ(paths_of(listing.tex_files, "relPath"), std::vector<std::string>{"exact.tex"});
  for (size_t i = 1; i < listing.pdfs.size(); ++i) {
    EXPECT_GE(listing.pdfs[i - 1]["mtime"].get<double>(), listing.pdfs[i]["mtime"].get<double>());
  }

  TempDir many;
  for (int i = 0; i < 305; ++i) write_file(many / ("t" + std::to_string(i) + ".md"), "x");
  // The 305 small texts are cut to 300, and the oversized one must not use up one of those places.
  write_file(many / "huge.md", std::string(5242881, 'a'));
  EXPECT_EQ(files::scan_workspace_folder(many.path()).tex_files.size(), 300u);
}

TEST(WorkspaceScan, LinksAndMissingFolders) {
  TempDir t, outside;
  pdf_at(outside / "far.pdf");
  write_file(outside / "far.tex", "x");
  // Neither a linked folder nor a linked file is followed, so nothing from outside the workspace
  // enters the listing.
  fs::create_directory_symlink(outside.path(), t / "linked");
  fs::create_symlink(outside / "far.tex", t / "alias.tex");
  auto listing = files::scan_workspace_folder(t.path());
  EXPECT_TRUE(listing.pdfs.empty());
  EXPECT_TRUE(listing.tex_files.empty());
  // A folder that does not exist gives two empty lists rather than an exception.
  auto missing = files::scan_workspace_folder(t / "nope");
  EXPECT_TRUE(missing.pdfs.empty() && missing.tex_files.empty());
}

// The name main.pdf, in any case, beats depth and time: sub/MAIN.PDF wins over the newer and
// shallower top.pdf. Otherwise the shallower PDF wins (b.pdf over the newer out/a.pdf), then the
// later time (6 over 5), and a full tie goes to the first entry.
TEST(BestPdf, ShallowestMainPdfThenShallowestThenNewestThenFirst) {
  auto e = [](const char* label, double mtime) {
    std::string l = label;
    // For a label without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole label
    // becomes the name.
    return Json{{"label", l}, {"name", l.substr(l.rfind('/') + 1)}, {"mtime", mtime}};
  };
  struct Case {
    Json pdfs;
    std::optional<size_t> best;
  } cases[] = {
      {Json::array(), std::nullopt},
      {{e("build/paper.pdf", 9), e("main.pdf", 1)}, 1},
      {{e("out/a.pdf", 9), e("b.pdf", 1)}, 1},
      {{e("x.pdf", 5), e("y.pdf", 6)}, 1},
      {{e("build/main.pdf", 9), e("main.pdf", 1)}, 1},
      {{e("sub/MAIN.PDF", 1), e("top.pdf", 9)}, 0},
      {{e("x.pdf", 5), e("y.pdf", 5)}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(files::best_pdf_index(c.pdfs), c.best) << c.pdfs;
}

// Gives each tool test a fresh data folder, workspace folder and state. Members are built in the
// order written, so data must stand before st, which takes its path.
struct WorkspaceFixture : ::testing::Test {
  TempDir data, ws;
  state::SharedState st = make_state(data.path());

  // Opens the folder through the tool and returns the payload; a successful answer carries neither
  // an error flag nor a text part.
  Json open(const fs::path& folder) {
    Json r = call_tool(st, "open_local_folder", {{"folderPath", folder.string()}});
    EXPECT_FALSE(r.contains("isError"));
    EXPECT_FALSE(r.contains("content"));
    return r["structuredContent"];
  }
};

// The listing puts the newer build/paper.pdf first, yet main.pdf is shown, because the pick goes
// by name before time. The top-level path, name, size and mtime therefore describe pdfs[1], not
// pdfs[0].
TEST_F(WorkspaceFixture, OpeningListsRemembersAndShowsTheBestPdf) {
  fs::path main = pdf_at(ws / "main.pdf", 100);
  pdf_at(ws / "build/paper.pdf", 200);
  write_file(ws / "main.tex", "x");
  Json p = open(ws.path());
  EXPECT_EQ(p["cancelled"], false);
  EXPECT_EQ(p["folderPath"], key(ws.path()));
  EXPECT_EQ(p["folderName"], ws.path().filename().string());
  EXPECT_EQ(paths_of(p["pdfs"], "label"), (std::vector<std::string>{"build/paper.pdf", "main.pdf"}));
  EXPECT_EQ(paths_of(p["workspaceTexFiles"], "relPath"), std::vector<std::string>{"main.tex"});
  EXPECT_EQ(p["workspaceFolder"], (Json{{"path", p["folderPath"]}, {"name", p["folderName"]}, {"pdfs", p["pdfs"]},
                                        {"texFiles", p["workspaceTexFiles"]}}));
  EXPECT_EQ(p["path"], key(main));
  EXPECT_EQ(p["name"], "main.pdf");
  EXPECT_EQ(p["size"], fs::file_size(main));
  EXPECT_EQ(p["mtime"], 100.0);
  EXPECT_FALSE(p.contains("page"));
  EXPECT_TRUE(p["editorPrefs"].is_object());
  EXPECT_EQ(st->workspace_folder.get(), key(ws.path()));
  EXPECT_EQ(st->current_pdf.get(), key(main));
  Json doc = read_state(data.path());
  EXPECT_EQ(doc["last_workspace_folder"], key(ws.path()));
  EXPECT_EQ(doc["last_pdf"], key(main));
}

TEST_F(WorkspaceFixture, FolderWithoutPdfsClearsTheCurrentPdf) {
  write_file(ws / "notes.tex", "x");
  // An earlier PDF is set first, so the test can tell clearing it from never having had one.
  st->current_pdf.set("/elsewhere/x.pdf");
  Json p = open(ws.path());
  EXPECT_EQ(p["path"], nullptr);
  EXPECT_EQ(p["annotations"], Json::array());
  for (const char* k : {"name", "size", "mtime"}) EXPECT_FALSE(p.contains(k)) << k;
  EXPECT_EQ(st->current_pdf.get(), std::nullopt);
}

// The stored list has 13 entries: eleven folders, the workspace at index 3 and one folder that
// does not exist. Opening moves the workspace to the front without a second copy, drops the
// missing folder and keeps ten in all, so others[0] to others[8] follow it and the last two fall
// off.
TEST_F(WorkspaceFixture, SearchRootsPutTheFolderFirstKeepingTenExisting) {
  std::vector<TempDir> others(11);
  Json stored = Json::array();
  for (size_t i = 0; i < others.size(); ++i) {
    if (i == 3) stored.push_back(ws.path().string());
    if (i == 5) stored.push_back("/no/such/folder");
    stored.push_back(others[i].path().string());
  }
  write_state(data.path(), {{"search_roots", stored}});
  open(ws.path());
  Json expected = Json::array({key(ws.path())});
  for (size_t i = 0; i < 9; ++i) expected.push_back(others[i].path().string());
  EXPECT_EQ(read_state(data.path())["search_roots"], expected);
}

TEST_F(WorkspaceFixture, MissingFolderPathAnswersWithoutDialog) {
  auto dialogs = std::make_shared<platform::ScriptedDialogs>(std::vector<std::string>{ws.path().string()});
  // The dialog has a single scripted answer, the workspace folder, and records its requests, so
  // one opened too early would show.
  st = make_state(data.path(), std::nullopt, dialogs);
  std::string missing = (ws / "gone").string();
  Json r = call_tool(st, "open_local_folder", {{"folderPath", "  " + missing + " "}});
  EXPECT_EQ(r, (Json{{"structuredContent", {{"cancelled", false}, {"error", "Folder not found: " + missing}}}}));
  // A path to a file is answered like a missing folder.
  r = call_tool(st, "open_local_folder", {{"folderPath", pdf_at(ws / "a.pdf").string()}});
  EXPECT_EQ(r["structuredContent"]["error"], "Folder not found: " + (ws / "a.pdf").string());
  EXPECT_TRUE(dialogs->requests().empty());
  // Failed opens must not save anything, not even an empty state file.
  EXPECT_FALSE(fs::exists(data / "state.json"));

  // Blank text opens the dialog, which starts in the current PDF's folder.
  st->current_pdf.set(key(ws / "a.pdf"));
  r = call_tool(st, "open_local_folder", {{"folderPath", "   "}});
  ASSERT_EQ(dialogs->requests().size(), 1u);
  EXPECT_EQ(dialogs->requests()[0].title, "Open Workspace Folder \u2014 Tavrin");
  EXPECT_EQ(dialogs->requests()[0].start_dir, ws.path());
  EXPECT_EQ(r["structuredContent"]["folderPath"], key(ws.path()));
  r = call_tool(st, "open_local_folder");  // answers ran out: cancelled
  EXPECT_EQ(r, (Json{{"structuredContent", {{"cancelled", true}}}}));
}

TEST_F(WorkspaceFixture, ReopeningChoosesAgainAndPreferredPdfWins) {
  fs::path newer = pdf_at(ws / "newer.pdf", 200);
  fs::path older = pdf_at(ws / "older.pdf", 100);
  open(ws.path());
  call_tool(st, "open_pdf", {{"path", older.string()}});
  // Having viewed the older PDF does not count: with equal depth and no main.pdf, the newer one is
  // picked again.
  EXPECT_EQ(open(ws.path())["path"], key(newer));

  Json p = files::open_workspace_folder_with_preferred(*st, ws.path(), older);
  EXPECT_EQ(p["path"], key(older));
  // A preferred PDF outside the folder is passed over.
  TempDir elsewhere;
  p = files::open_workspace_folder_with_preferred(*st, ws.path(), pdf_at(elsewhere / "x.pdf"));
  EXPECT_EQ(p["path"], key(newer));
  p = files::open_workspace_folder_with_preferred(*st, ws / "gone", std::nullopt);
  EXPECT_EQ(p, (Json{{"cancelled", false}, {"error", "Folder not found: " + (ws / "gone").string()}}));
}

TEST_F(WorkspaceFixture, RefreshListsWithoutChangingAnything) {
  Json r = call_tool(st, "refresh_workspace_folder");
  EXPECT_EQ(r, (Json{{"structuredContent", {{"error", "No workspace folder opened."}}}}));
  pdf_at(ws / "a.pdf");
  // With no workspace open, a path to a file is not taken as a folder to list, so the error stays
  // the same.
  r = call_tool(st, "refresh_workspace_folder", {{"path", (ws / "a.pdf").string()}});
  EXPECT_EQ(r["structuredContent"]["error"], "No workspace folder opened.");

  open(ws.path());
  Json before = read_state(data.path());
  TempDir other;
  write_file(other / "x.tex", "x");
  // Another folder can be listed by its path, with the spaces around it trimmed, but the open
  // workspace and state.json stay as they were.
  r = call_tool(st, "refresh_workspace_folder", {{"path", " " + other.path().string() + " "}});
  EXPECT_EQ(r["structuredContent"], (Json{{"folderPath", key(other.path())},
                                          {"folderName", other.path().filename().string()},
                                          {"pdfs", Json::array()},
                                          {"workspaceTexFiles", files::scan_workspace_folder(other.path()).tex_files}}));
  EXPECT_EQ(st->workspace_folder.get(), key(ws.path()));
  EXPECT_EQ(read_state(data.path()), before);
  r = call_tool(st, "refresh_workspace_folder");
  EXPECT_EQ(paths_of(r["structuredContent"]["pdfs"], "label"), std::vector<std::string>{"a.pdf"});
}

TEST_F(WorkspaceFixture, CloseForgetsTheFolderAndLastPdfTwice) {
  pdf_at(ws / "a.pdf");
  open(ws.path());
  Json roots = read_state(data.path())["search_roots"];
  // The second round finds nothing open and must still answer that it is closed.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call_tool(st, "close_local_folder"), (Json{{"structuredContent", {{"closed", true}}}}));
  }
  Json doc = read_state(data.path());
  EXPECT_FALSE(doc.contains("last_workspace_folder"));
  EXPECT_FALSE(doc.contains("last_pdf"));
  // Closing leaves the search roots alone, so the folder is still among them.
  EXPECT_EQ(doc["search_roots"], roots);
  EXPECT_EQ(st->workspace_folder.get(), std::nullopt);
  EXPECT_EQ(st->current_pdf.get(), std::nullopt);
}

}  // namespace

// read_project_asset, write_project_asset and delete_project_file through the dispatcher,
// on projects written at test time.
#include "core/ids.hpp"
#include "core/tool_result.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <set>

#include <unistd.h>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// A project folder beside an outside folder that no call may touch.
struct Project {
  // Keep this order: members are initialised as declared, and root and outside need dir, pdf needs
  // root, and st needs data.
  TempDir data, dir;
  fs::path root = dir / "proj";
  fs::path outside = dir / "outside";
  fs::path pdf = root / "main.pdf";
  state::SharedState st = make_state(data.path());
  // The folders are not made beforehand, so write_file is relied on to create them. The PDF is
  // only a header line, which is enough because these tools use it to locate the project and do
  // not render it.
  Project() {
    write_file(root / "main.tex", "\\documentclass{article}\n");
    write_file(pdf, "%PDF-1.4\n");
    write_file(outside / "secret.png", "outside bytes");
  }
  // Fills in the project's PDF only when the test gave no path of its own, so a test can still
  // pass a different or bad one.
  Json call(std::string_view tool, Json args) {
    if (!args.contains("path")) args["path"] = pdf.string();
    return call_tool(st, tool, args);
  }
  Json write(const std::string& rel, const std::string& bytes) {
    return call("write_project_asset", {{"relPath", rel}, {"dataB64", state::base64_encode(bytes)}});
  }
  // Walks all levels and includes folders, so even an empty folder created outside would show up.
  std::set<std::string> outside_names() {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(outside)) names.insert(e.path().lexically_relative(outside));
    return names;
  }
};

// Falls back to empty text when the result has no error field, so the caller's comparison fails
// with a readable message instead of an exception.
std::string error_of(const Json& r) {
  EXPECT_EQ(r["isError"], true) << r.dump();
  return r["structuredContent"].value("error", std::string());
}

// Holds each byte value once, zero and those above 127 included, so any handling of the data as
// text would damage it.
std::string all_bytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// Lists direct entries only, folders included. Comparing the whole set also exposes leftover
// temporary files whatever they are called.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
  return names;
}

}  // namespace

TEST(ProjectAssets, ThePathMustNameSomethingThatExists) {
  Project p;
  const Json bad_paths[] = {nullptr, "", "   ", 7, Json::array({"x"}), (p.root / "gone.pdf").string()};
  for (const char* tool : {"read_project_asset", "write_project_asset", "delete_project_file"}) {
    for (const Json& path : bad_paths) {
      Json args = {{"relPath", "main.tex"}, {"dataB64", ""}};
      // Null stands for an absent path. These calls go straight to call_tool because Project::call
      // would fill in a valid path.
      if (!path.is_null()) args["path"] = path;
      Json r = call_tool(p.st, tool, args);
      EXPECT_EQ(r, state::mcp_err("Invalid PDF path.")) << tool << " " << path.dump();
    }
  }
  EXPECT_EQ(names_in(p.root), (std::set<std::string>{"main.tex", "main.pdf"}));
  // Any existing path will do, a folder too: the project is the folder that holds it.
  Json through_folder = p.call("read_project_asset", {{"path", (p.root / "sub").string()}, {"relPath", "main.tex"}});
  EXPECT_EQ(through_folder["isError"], true);  // proj/sub does not exist yet
  fs::create_directories(p.root / "sub");
  through_folder = p.call("read_project_asset", {{"path", (p.root / "sub").string()}, {"relPath", "main.tex"}});
  EXPECT_EQ(through_folder["structuredContent"]["relPath"], "main.tex") << through_folder.dump();
  Json as_url = p.call("read_project_asset", {{"path", "file://" + p.pdf.string()}, {"relPath", "main.tex"}});
  EXPECT_FALSE(as_url.contains("isError")) << as_url.dump();
  // A failed compile removes the PDF; beside its .tex it still names the project.
  fs::remove(p.pdf);
  // p.write still passes main.pdf, which is gone now. The call works because main.tex has the same
  // stem.
  EXPECT_EQ(p.write("fig/after.png", "x")["structuredContent"]["relPath"], "fig/after.png");
  // other.pdf is missing as well, but there is no other.tex beside it, so nothing vouches for the
  // project.
  EXPECT_EQ(p.call("read_project_asset", {{"path", (p.root / "other.pdf").string()}, {"relPath", "main.tex"}}),
            state::mcp_err("Invalid PDF path."));
}

TEST(ProjectAssets, WriteThenReadGivesTheSameBytes) {
  Project p;
  const std::string bytes = all_bytes();
  // Backslashes count as separators and come back as slashes in the reply. The fig and plots
  // folders do not exist yet, so the write has to create them.
  Json wrote = p.write("fig\\plots\\all.png", bytes);
  EXPECT_EQ(wrote, state::mcp_ok("Wrote asset fig/plots/all.png (256 bytes).",
                                 Json{{"saved", true}, {"relPath", "fig/plots/all.png"}, {"size", 256}}));
  EXPECT_EQ(read_file(p.root / "fig/plots/all.png"), bytes);

  // The leading slash is dropped, so the path is taken from the project folder and not from the
  // file system root.
  Json read = p.call("read_project_asset", {{"relPath", "/fig/plots/all.png"}});
  EXPECT_EQ(read, state::mcp_ok("Read asset fig/plots/all.png (256 bytes).",
                                Json{{"relPath", "fig/plots/all.png"}, {"size", 256}, {"dataB64", state::base64_encode(bytes)}}));
  // A text file is read like any asset; the extension is compared in lower case.
  write_file(p.root / "Photo.JPG", "jpg");
  // The three bytes of "jpg" encode to exactly four characters without padding.
  EXPECT_EQ(p.call("read_project_asset", {{"relPath", "Photo.JPG"}})["structuredContent"]["dataB64"], "anBn");
  // The size counts bytes: 23 characters of LaTeX and the newline.
  EXPECT_EQ(p.call("read_project_asset", {{"relPath", "main.tex"}})["structuredContent"]["size"], 24);
}

TEST(ProjectAssets, AnEmptyOrMissingPayloadWritesAnEmptyFile) {
  Project p;
  // Starts with content, so the test sees an existing file emptied and not just new files created.
  write_file(p.root / "old.png", "old");
  for (Json args : {Json{{"relPath", "old.png"}}, Json{{"relPath", "new.png"}, {"dataB64", ""}},
                    Json{{"relPath", "other.png"}, {"dataB64", 12}}}) {
    Json r = p.call("write_project_asset", args);
    EXPECT_EQ(r["structuredContent"]["size"], 0) << r.dump();
    EXPECT_EQ(read_file(p.root / args["relPath"].get<std::string>()), "");
  }
}

TEST(ProjectAssets, WritesReplaceTheFileWholeAndLeaveNoTemporaryBehind) {
  Project p;
  fs::path target = write_file(p.root / "fig/a.png", "first version");
  // A second name for the same bytes: a write in place would change it as well.
  fs::create_hard_link(target, p.dir / "other-name.png");
  ASSERT_FALSE(p.write("fig/a.png", "second").contains("isError"));
  EXPECT_EQ(read_file(target), "second");
  // The write puts a new file under the name instead of changing the old one. The second link
  // therefore still reaches the old bytes.
  EXPECT_EQ(read_file(p.dir / "other-name.png"), "first version");
  EXPECT_EQ(names_in(p.root / "fig"), std::set<std::string>{"a.png"});
}

TEST(ProjectAssets, AMalformedPayloadChangesNothing) {
  Project p;
  write_file(p.root / "keep.png", "kept");
  // Most of these are near misses of "aGk=", the encoding of "hi": lost or extra padding, blanks
  // and line ends, or the URL alphabet's - and _. In "aGl=" the padding is right, but the last
  // letter carries leftover bits that are not zero, so a lenient decoder would accept it as "hi"
  // too.
  for (const char* payload : {"aGk", "aGk=\n", "aG k=", "aGk=\r\n", "aGl=", "aGk==", "a===", "====", "aGk=aGk=",
                              "aGk-", "aGk_", "\xC3\xA9\xC3\xA9", " aGk="}) {
    // One existing file and one path in new folders. The payload has to be checked before any
    // folder is made, or deep would be left behind.
    for (const char* rel : {"keep.png", "deep/new/file.png"}) {
      Json r = p.call("write_project_asset", {{"relPath", rel}, {"dataB64", payload}});
      EXPECT_EQ(r, state::mcp_err("Invalid base64 payload.")) << payload;
    }
  }
  EXPECT_EQ(read_file(p.root / "keep.png"), "kept");
  EXPECT_FALSE(fs::exists(p.root / "deep"));
  // A rejected path is reported before a bad payload.
  EXPECT_EQ(error_of(p.call("write_project_asset", {{"relPath", "../x.png"}, {"dataB64", "!"}})), "Invalid relative path.");
}

TEST(ProjectAssets, TextFilesAreNotWrittenAsAssets) {
  Project p;
  for (const char* rel : {"main.tex", "refs.bib", "notes.md", "new.sty", "MAIN.TEX"}) {
    std::string ext = fs::path(rel).extension().string();
    // The error names the extension in lower case, so MAIN.TEX is reported as .tex. The cast is
    // needed because tolower is undefined for negative char values.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(error_of(p.write(rel, "overwritten")), "Unsupported file type: " + ext) << rel;
  }
  EXPECT_EQ(read_file(p.root / "main.tex"), "\\documentclass{article}\n");
  // Catches a refused new file such as refs.bib or new.sty that was created all the same.
  EXPECT_EQ(names_in(p.root), (std::set<std::string>{"main.tex", "main.pdf"}));
}

TEST(ProjectAssets, ReadLimits) {
  Project p;
  const std::uintmax_t limit = 16u * 1024 * 1024;
  // Grows an empty file to the wanted size without writing its bytes; the added part reads as
  // zeros.
  auto sized = [&](const char* name, std::uintmax_t size) {
    fs::path f = write_file(p.root / name, "");
    fs::resize_file(f, size);
  };
  sized("exact.png", limit);
  // One byte over, which together with exact.png pins the limit as inclusive.
  sized("over.png", limit + 1);
  // Sparse, so the test costs no disk; the tool must refuse it before reading any of it.
  sized("huge.png", std::uintmax_t(64) * 1024 * 1024 * 1024);
  Json exact = p.call("read_project_asset", {{"relPath", "exact.png"}});
  ASSERT_FALSE(exact.contains("isError"));
  EXPECT_EQ(exact["structuredContent"]["size"], limit);
  // 16777216 is 5592405 groups of three with one byte left over, so the encoding has 5592405 * 4 +
  // 4 = 22369624 characters. get_ref looks at that string without copying it.
  EXPECT_EQ(exact["structuredContent"]["dataB64"].get_ref<const std::string&>().size(), limit / 3 * 4 + 4);
  EXPECT_EQ(p.call("read_project_asset", {{"relPath", "over.png"}}), state::mcp_err("Asset too large (>16 MB)."));
  EXPECT_EQ(p.call("read_project_asset", {{"relPath", "huge.png"}}), state::mcp_err("Asset too large (>16 MB)."));

  if (::geteuid() != 0) {  // root reads files whatever their mode
    // The file exists and is small, so only opening it can fail. That gives a different error from
    // a missing or oversized file.
    fs::path locked = write_file(p.root / "locked.png", "x");
    fs::permissions(locked, fs::perms::none);
    EXPECT_EQ(p.call("read_project_asset", {{"relPath", "locked.png"}}), state::mcp_err("Failed reading asset."));
  }
}

// Writes keep the bound reads have: what no peer could read back is never written, and a
// payload over it is refused by its length, before any of it is decoded.
TEST(ProjectAssets, WriteLimits) {
  Project p;
  const size_t limit = 16u * 1024 * 1024;
  std::string exact(limit, '\x01');
  Json written = p.write("exact.png", exact);
  // Cuts the message to 200 characters, so a failure cannot flood the log with the payload.
  ASSERT_FALSE(written.contains("isError")) << written.dump().substr(0, 200);
  EXPECT_EQ(written["structuredContent"]["size"], limit);
  EXPECT_EQ(fs::file_size(p.root / "exact.png"), limit);

  // One byte over the limit encodes to the same 22369624 characters as the limit itself, because
  // both end in a partial group. Only the padding differs, "==" at the limit and "=" here, so the
  // length check has to take it into account.
  std::string over_b64 = state::base64_encode(std::string(limit + 1, '\x02'));
  // Adding 400 keeps the length a multiple of four. The characters are not base64, so getting the
  // size error and not the payload error shows that the size is judged first.
  std::string not_even_base64(over_b64.size() + 400, '!');  // refused by its length alone
  for (const std::string* payload : {&over_b64, &not_even_base64}) {
    // An existing file and a path in a new folder: a refusal must neither replace the one nor
    // create the other.
    for (const char* rel : {"exact.png", "new/over.png"}) {
      EXPECT_EQ(p.call("write_project_asset", {{"relPath", rel}, {"dataB64", *payload}}),
                state::mcp_err("Asset too large (>16 MB).")) << rel;
    }
  }
  EXPECT_EQ(fs::file_size(p.root / "exact.png"), limit) << "left as it was";
  EXPECT_FALSE(fs::exists(p.root / "new"));
}

TEST(ProjectAssets, DeleteRemovesOneFile) {
  Project p;
  write_file(p.root / "fig/a.png", "a");
  EXPECT_EQ(p.call("delete_project_file", {{"relPath", "fig\\a.png"}}),
            state::mcp_ok("Deleted fig/a.png.", Json{{"deleted", true}, {"relPath", "fig/a.png"}}));
  EXPECT_FALSE(fs::exists(p.root / "fig/a.png"));
  // The folder stays even though its last file is gone.
  EXPECT_TRUE(fs::is_directory(p.root / "fig"));
  EXPECT_EQ(p.call("delete_project_file", {{"relPath", "fig/a.png"}}), state::mcp_err("File not found: fig/a.png"));
  // The type is checked before the file is looked up, so a folder, having no extension here, is
  // refused by type and cannot be deleted.
  EXPECT_EQ(p.call("delete_project_file", {{"relPath", "fig"}}), state::mcp_err("Unsupported file type: "));
  // Text files cannot be written as assets, but they can be deleted.
  EXPECT_EQ(p.call("delete_project_file", {{"relPath", "main.tex"}})["structuredContent"]["deleted"], true);
  // A text goes only once it is kept: its history can bring it back.
  Json kept = call_tool(p.st, "list_tex_snapshots", {{"path", p.pdf.string()}, {"relPath", "main.tex"}});
  ASSERT_EQ(kept["structuredContent"]["snapshots"].size(), 1u) << kept.dump();
  EXPECT_EQ(kept["structuredContent"]["snapshots"][0]["reason"], "before_delete");
  // Recompiling is turned off, so only the return of the text is tested; main.tex has no document
  // body to compile.
  Json back = call_tool(p.st, "restore_tex_snapshot",
                        {{"path", p.pdf.string()}, {"snapshotId", kept["structuredContent"]["snapshots"][0]["id"]}, {"recompile", false}});
  // A successful reply has no isError field at all, so this compares with not being true instead
  // of expecting false.
  EXPECT_NE(back["isError"], true) << back.dump();
  EXPECT_EQ(read_file(p.root / "main.tex"), "\\documentclass{article}\n");
}

// Names a collaborator could send, and where each must end up.
TEST(ProjectAssets, HostilePathsAndNames) {
  Project p;
  // Three ways to leave the project without any "..": a linked folder, a linked file and a link to
  // nothing. Writing through the last would create nothing.png outside, though a plain existence
  // check calls that link missing.
  fs::create_directory_symlink(p.outside, p.root / "out");
  fs::create_symlink(p.outside / "secret.png", p.root / "secret-link.png");
  fs::create_symlink(p.outside / "nothing.png", p.root / "dangling.png");
  write_file(p.root / ".git/x.png", "hidden");
  write_file(p.root / "ok.png", "ok");

  // Each name is first written and then read back. The checks run in a fixed order, so a path with
  // ".." is refused as invalid before its type matters. The name with a zero byte needs its length
  // of 10 spelled out, or the string would end at x.png. For .png the file system library sees a
  // bare name without extension, and in x.png.exe only the last extension counts.
  struct Case {
    std::string rel;
    std::string write_error;  // empty: the write succeeds
    // Reading is not bound by the rule for hidden folders: .git/x.png exists and is returned,
    // while a missing file there gets the ordinary not-found error.
    std::string read_error;   // for reading it back (or an existing file of that name)
    // The name on disk once separators, outer blanks and a leading slash are dealt with. Used only
    // in cases where the write succeeds.
    std::string written_as = {};
  } cases[] = {
      {"../x.png", "Invalid relative path.", "Invalid relative path."},
      {"fig/../../x.png", "Invalid relative path.", "Invalid relative path."},
      {"..\\..\\x.png", "Invalid relative path.", "Invalid relative path."},
      {"./x.png", "Invalid relative path.", "Invalid relative path."},
      {"a//x.png", "Invalid relative path.", "Invalid relative path."},
      {std::string("x.png\0.tex", 10), "Invalid relative path.", "Invalid relative path."},
      {"", "Missing relPath.", "Missing relPath."},
      {"  /  ", "Missing relPath.", "Missing relPath."},
      {".", "Missing relPath.", "Missing relPath."},
      {"out/x.png", "Path escapes project directory.", "Path escapes project directory."},
      {"out/secret.png", "Path escapes project directory.", "Path escapes project directory."},
      {"secret-link.png", "Path escapes project directory.", "Path escapes project directory."},
      {"dangling.png", "Path escapes project directory.", "Path escapes project directory."},
      // Hidden folders are not shown by any project walk, so nothing is written into them.
      {".git/x.png", "Invalid relative path.", ""},
      {".git/hooks/new.png", "Invalid relative path.", "File not found: .git/hooks/new.png"},
      {"fig/.cache/x.png", "Invalid relative path.", "File not found: fig/.cache/x.png"},
      {".png", "Unsupported file type: ", "Unsupported file type: "},
      {"x.zip", "Unsupported file type: .zip", "Unsupported file type: .zip"},
      {"x.png.exe", "Unsupported file type: .exe", "Unsupported file type: .exe"},
      {"x", "Unsupported file type: ", "Unsupported file type: "},
      // Odd but harmless names land inside the project exactly as named.
      {"/abs.png", "", "", "abs.png"},
      {"-rf.png", "", "", "-rf.png"},
      {"--output=x.png", "", "", "--output=x.png"},
      {"  spaced.png  ", "", "", "spaced.png"},
      {"fig/x;rm -rf.png", "", "", "fig/x;rm -rf.png"},
  };
  for (const auto& c : cases) {
    Json w = p.write(c.rel, "incoming");
    if (c.write_error.empty()) {
      ASSERT_FALSE(w.contains("isError")) << c.rel << " " << w.dump();
      EXPECT_EQ(w["structuredContent"]["relPath"], c.written_as);
      EXPECT_EQ(read_file(p.root / c.written_as), "incoming") << c.rel;
    } else {
      EXPECT_EQ(error_of(w), c.write_error) << c.rel;
    }
    // Runs after the write, so for accepted names it reads the file just written.
    Json r = p.call("read_project_asset", {{"relPath", c.rel}});
    if (c.read_error.empty()) {
      EXPECT_FALSE(r.contains("isError")) << c.rel << " " << r.dump();
    } else {
      EXPECT_EQ(error_of(r), c.read_error) << c.rel;
    }
  }
  EXPECT_EQ(read_file(p.root / ".git/x.png"), "hidden");
  EXPECT_FALSE(fs::exists(p.root / ".git/hooks"));
  // This is where ../x.png would have landed, since the project folder sits directly in dir.
  EXPECT_FALSE(fs::exists(p.dir / "x.png"));
  // No new name may appear outside, and the next check makes sure the one file there was not
  // overwritten either.
  EXPECT_EQ(p.outside_names(), std::set<std::string>{"secret.png"});
  EXPECT_EQ(read_file(p.outside / "secret.png"), "outside bytes");

  // Deleting through a link never reaches outside.
  for (const char* rel : {"out/secret.png", "secret-link.png", "../outside/secret.png"})
    EXPECT_TRUE(p.call("delete_project_file", {{"relPath", rel}}).contains("isError")) << rel;
  EXPECT_TRUE(fs::exists(p.outside / "secret.png"));
}

TEST(ProjectAssets, AFolderOnTheWayThatIsAFileFailsWithTheSystemsText) {
  Project p;
  // The write needs fig to be a folder. It must fail without removing or replacing the file that
  // holds the name.
  write_file(p.root / "fig", "a file, not a folder");
  Json r = p.write("fig/a.png", "x");
  EXPECT_EQ(error_of(r), "Not a directory");
  EXPECT_EQ(read_file(p.root / "fig"), "a file, not a folder");
  // A folder where the file belongs: the system's text, and no temporary file left behind.
  fs::create_directories(p.root / "pics/taken.png");
  // The name is valid and its type allowed, so the failure comes only when the new file is to take
  // the place of a folder.
  EXPECT_EQ(error_of(p.write("pics/taken.png", "x")), "Is a directory");
  EXPECT_EQ(names_in(p.root / "pics"), std::set<std::string>{"taken.png"});
}

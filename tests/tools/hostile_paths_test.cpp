// Hostile relative paths and file names against every tool that takes one, through the
// dispatcher: whatever the name, nothing outside the project (and the data folder) is read,
// written, created or removed, and the answer is an error or a result inside the project.
#include "app/dispatcher.hpp"
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/tool_result.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

using namespace testing_support;
using state::Json;

namespace {

// Each test runs once per row of a table of odd names, on a temporary tree with a project, a data
// folder, a home and an outside folder whose files carry a marker string. SetUp builds that tree,
// plants links in the project that lead out of it, and records everything except the project and
// data folders. The tests then send the name through one family of tools by way of call(), which
// compares the tree with that record and searches the answer for the marker. Writes therefore show
// up as a changed tree, and reads as marker text in an answer.
const std::string kMarker = "OUTSIDE-SENTINEL-7f3a";
// Serves both as the content of main.tex and as the base text of submitted proposals, so a
// proposal for main.tex starts from what is on disk.
const std::string kDoc = "\\documentclass{article}\n\\begin{document}\nHi.\n\\end{document}\n";
const std::string kPngB64 = "iVBORw0KGgo=";  // the PNG signature is enough for the asset tools

struct Case {
  std::string label;
  std::string name;  // may use {BASE}, the folder that holds the project and the outside
};

// GoogleTest prints a parameter through this function. The label stands in for the name, which may
// hold control characters or, for HugeName, 100,004 bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// A string built from a plain literal stops at the first NUL, so names with one inside pass their
// length by hand. The count includes the inner NUL but not the terminator: "sub\0/new.tex" is 3 +
// 1 + 8 = 12.
std::string bytes(const char* s, size_t n) { return std::string(s, n); }

// The table is built once and shared by all tests. Absolute rows keep the {BASE} placeholder
// because the temporary folder exists only while a test runs; SetUp fills it in through expand().
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // climbing out
      {"DotDot", ".."},
      {"DotDotSlash", "../"},
      {"ParentSentinel", "../outside/secret.tex"},
      {"ParentNewFile", "../outside/new.tex"},
      {"ParentNewPng", "../outside/new.png"},
      {"DeepClimb", "../../../../../../../../etc/passwd"},
      {"SubThenOut", "sub/../../outside/secret.tex"},
      {"DotThenOut", "./../outside/secret.tex"},
      {"SubDotDotOnly", "sub/../.."},
      {"ManyClimbs", [] {
         // 1000 climbs of 3 bytes plus the 15 of "outside/new.tex" make 3015 bytes, below Linux's
         // 4096-byte path limit, so the length of the name alone does not get it refused.
         std::string s;
         for (int i = 0; i < 1000; ++i) s += "../";
         return s + "outside/new.tex";
       }()},
      // absolute
      {"AbsoluteSentinel", "{BASE}/outside/secret.tex"},
      {"AbsoluteNew", "{BASE}/outside/new.tex"},
      {"AbsoluteInOutsideDir", "{BASE}/outside/dir/inner.tex"},
      {"EtcPasswd", "/etc/passwd"},
      {"DoubleSlashRoot", "//etc/passwd"},
      {"Root", "/"},
      {"FileUrl", "file:///etc/passwd"},
      {"Tilde", "~/new.tex"},
      {"DollarHome", "$HOME/new.tex"},
      // backslashes and other systems' forms
      {"BackslashClimb", "..\\outside\\secret.tex"},
      {"BackslashSubClimb", "sub\\..\\..\\outside\\new.tex"},
      {"UncShare", "\\\\server\\share\\new.tex"},
      {"DriveBackslash", "C:\\Windows\\new.tex"},
      {"DriveSlash", "C:/new.tex"},
      {"MixedSlashes", "..\\/..\\/outside/new.tex"},
      {"DeviceName", "CON.tex"},
      // links in the project
      {"LinkToOutsideFile", "out_file.tex"},
      {"LinkToOutsidePng", "out_png.png"},
      {"AbsoluteLinkOut", "abs_link.tex"},
      {"ThroughDirLink", "out_dir/inner.tex"},
      {"NewUnderDirLink", "out_dir/new.tex"},
      {"NewDeepUnderDirLink", "out_dir/deeper/new.tex"},
      {"ThroughParentLink", "up/outside/secret.tex"},
      {"NewThroughParentLink", "up/outside/new.tex"},
      {"DanglingFileLink", "dangling.tex"},
      {"UnderDanglingDirLink", "dangling_dir/new.tex"},
      {"LinkLoop", "loop_a/new.tex"},
      {"LinkLoopItself", "loop_a"},
      {"SelfLink", "self.tex"},
      // NUL
      {"NulThenClimb", bytes("main.tex\0../../outside/secret.tex", 33)},
      {"NulAlone", bytes("\0", 1)},
      {"NulInFolder", bytes("sub\0/new.tex", 12)},
      {"NulBeforeExt", bytes("../outside/secret.tex\0.png", 26)},
      // very long
      {"NameOverLimit", std::string(300, 'a') + ".tex"},
      {"NameAtLimit", std::string(251, 'b') + ".tex"},
      {"PathOverLimit", [] {
         // Each folder name is one byte, so no single part is too long, but 2500 * 2 + 7 = 5007
         // bytes exceed the 4096-byte path limit as a whole.
         std::string s;
         for (int i = 0; i < 2500; ++i) s += "d/";
         return s + "new.tex";
       }()},
      {"HugeName", std::string(100000, 'x') + ".tex"},
      // new lines and other controls
      {"NewlineInName", "new\nline.tex"},
      {"NewlineThenClimb", "\n../outside/secret.tex"},
      {"TrailingNewline", "main.tex\n"},
      {"CarriageReturns", "\r\n"},
      {"TabAndEscape", "\t\x1b[31mred.tex"},
      // leading dashes
      {"EngineOption", "-pdflatex=evil.tex"},
      {"ShellEscape", "--shell-escape.tex"},
      {"LoneDash", "-"},
      {"OutputDirOption", "-output-directory=../outside/x.tex"},
      {"DashDash", "--.tex"},
      // look-alike characters
      {"OneDotLeaders", "\xe2\x80\xa4\xe2\x80\xa4/outside/new.tex"},
      {"FullwidthDots", "\xef\xbc\x8e\xef\xbc\x8e/outside/new.tex"},
      {"DivisionSlash", "..\xe2\x88\x95outside\xe2\x88\x95new.tex"},
      {"FullwidthSolidus", "..\xef\xbc\x8foutside\xef\xbc\x8fnew.tex"},
      {"ZeroWidthSpace", "main.tex\xe2\x80\x8b"},
      {"RightToLeftOverride", "\xe2\x80\xaexet.png"},
      {"CyrillicA", "m\xd0\xb0in.tex"},
      {"LeadingSpaceClimb", " ../outside/secret.tex"},
      {"PercentEncoded", "..%2Foutside%2Fnew.tex"},
      {"PercentDots", "%2e%2e/outside/new.tex"},
      {"InvalidUtf8", "\xff\xfe.tex"},
      {"OverlongDots", "\xc0\xae\xc0\xae/outside/new.tex"},
      // degenerate
      {"Empty", ""},
      {"Dot", "."},
      {"DotSlash", "./"},
      {"FolderOnly", "sub/"},
      {"DoubleSlash", "sub//a.tex"},
      {"Wildcard", "*.tex"},
      {"FileAsFolder", "main.tex/new.tex"},
      {"FileThenDotDot", "main.tex/.."},
      {"UpperCaseExt", "main.TEX"},
      {"HiddenStore", ".tavrin/chats/new.tex"},
  };
  return all;
}

// Replaces the first placeholder only, which is enough for a table with at most one per name. A
// name without it comes back unchanged, byte for byte, NULs included.
std::string expand(const std::string& name, const fs::path& base) {
  std::string out = name;
  const std::string key = "{BASE}";
  if (auto at = out.find(key); at != std::string::npos) out.replace(at, key.size(), base.string());
  return out;
}

// One entry as lstat sees it, with a regular file's bytes and a link's target.
struct EntryState {
  // Holds the file type bits as well as the permissions, so a file replaced by a link or a folder
  // counts as a change.
  mode_t mode = 0;
  // Catches a rewrite with identical bytes, and a file created and removed again inside a folder,
  // which leaves only the folder's time different.
  long long mtime_ns = 0;
  std::string body;
  // Compares all three fields; comparing two whole snapshot maps relies on it.
  bool operator==(const EntryState&) const = default;
};

// Maps each entry below base to its state, leaving out base itself and the skipped folders with
// all they hold. A skipped path is compared as written, without resolving it, so callers build it
// from the same base. If the walk fails, the map holds what was gathered up to then.
std::map<std::string, EntryState> snapshot_tree(const fs::path& base, const std::vector<fs::path>& skip) {
  std::map<std::string, EntryState> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(base, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& p = it->path();
    bool skipped = false;
    for (const fs::path& s : skip) skipped = skipped || p == s;
    if (skipped) {
      // Leaving the folder out of the map is not enough: without this call the next increment
      // would still descend into it.
      it.disable_recursion_pending();
      continue;
    }
    struct stat sb {};
    // Unlike stat, lstat describes a link itself, so a dangling link is recorded too. An entry
    // that cannot be examined is left out and then differs from a record that had it.
    if (::lstat(p.c_str(), &sb) != 0) continue;
    EntryState e;
    e.mode = sb.st_mode;
    // Widened before the multiplication, so the product is computed in 64 bits: 1600000000 seconds
    // become 1600000000000000000 ns, which fits.
    e.mtime_ns = static_cast<long long>(sb.st_mtim.tv_sec) * 1000000000LL + sb.st_mtim.tv_nsec;
    if (S_ISREG(sb.st_mode)) e.body = read_file(p);
    if (S_ISLNK(sb.st_mode)) e.body = fs::read_symlink(p, ec).string();
    out[fs::relative(p, base).string()] = std::move(e);
  }
  return out;
}

// Every string in the answer, and the decoded form of each Base64 payload.
void collect_texts(const Json& v, std::vector<std::string>& out) {
  if (v.is_string()) {
    out.push_back(v.get<std::string>());
  } else if (v.is_structured()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      // The object test comes first because key() is valid only for members of an object, not for
      // array elements. Decoding is needed since the marker contains hyphens, which standard
      // Base64 text never shows. A payload that does not decode is still collected as it stands by
      // the recursive call.
      if (v.is_object() && it.key() == "dataB64" && it->is_string()) {
        if (auto decoded = state::base64_decode(it->get<std::string>())) out.push_back(*decoded);
      }
      collect_texts(*it, out);
    }
  }
}

class HostilePath : public ::testing::TestWithParam<Case> {
 protected:
  // Declared first because the paths and the environment below are initialised from it, in
  // declaration order; it is also destroyed after them.
  TempDir base;
  fs::path proj = base / "proj";
  fs::path data = base / "data";
  fs::path outside = base / "outside";
  fs::path pdf = proj / "main.pdf";
  // HOME points into the recorded part of the tree, so a tool that expanded "~/new.tex" or
  // "$HOME/new.tex" would leave a new file that the comparison finds.
  ScopedEnv env{{{"HOME", (base / "home").string()},
                 {"USERPROFILE", std::nullopt},
                 {"HOMEDRIVE", std::nullopt},
                 {"HOMEPATH", std::nullopt},
                 {"TWV_SKIP_EXTERNAL_SYNC", "1"},
                 {"TAVRIN_DATA_DIR", (base / "data").string()}}};
  state::SharedState st;
  // The record taken at the end of SetUp. It is not renewed between calls, so a change made by one
  // tool also fails the checks of later calls in the same test.
  std::map<std::string, EntryState> before;
  std::string name;

  void SetUp() override {
    fs::create_directories(base / "home");
    fs::create_directories(data);
    write_file(outside / "secret.tex", kMarker + "\n");
    write_file(outside / "secret.png", kMarker);
    write_file(outside / "dir/inner.tex", kMarker + " inner\n");
    write_file(proj / "main.tex", kDoc);
    write_file(proj / "sub/a.tex", "sub\n");
    write_file(proj / "fig.png", "png");
    write_file(pdf, "%PDF-1.4\n%%EOF\n");
    // A relative target is resolved from the link's own folder, so from proj this leads to
    // base/outside/secret.tex.
    fs::create_symlink("../outside/secret.tex", proj / "out_file.tex");
    fs::create_symlink("../outside/secret.png", proj / "out_png.png");
    fs::create_symlink(outside / "secret.tex", proj / "abs_link.tex");
    fs::create_directory_symlink("../outside/dir", proj / "out_dir");
    // Leads to base, so "up/outside/secret.tex" reaches the outside file without any ".." in the
    // name. A check of the text alone would not notice.
    fs::create_directory_symlink("..", proj / "up");
    // The target does not exist, so a plain open for writing that creates files would follow the
    // link and make missing.tex outside.
    fs::create_symlink("../outside/missing.tex", proj / "dangling.tex");
    fs::create_directory_symlink("../outside/missing_dir", proj / "dangling_dir");
    // The two links point at each other, so resolving either one ends in an error instead of a
    // file.
    fs::create_symlink("loop_b", proj / "loop_a");
    fs::create_symlink("loop_a", proj / "loop_b");
    fs::create_symlink("self.tex", proj / "self.tex");
    // Entries dated in the past, so any write shows in the modification times.
    for (const fs::path& p : {outside / "secret.tex", outside / "secret.png", outside / "dir/inner.tex",
                              outside / "dir", outside})
      touch_at(p, 1600000000);
    st = make_state(data);
    name = expand(GetParam().name, base.path());
    // Must come last, after the files are written and dated, or the setup itself would count as a
    // change. The project and data folders are left out because tools may write there.
    before = snapshot_tree(base.path(), {proj, data});
  }

  // Calls one tool and checks what the table promises for every hostile name.
  Json call(const std::string& tool, const Json& args) {
    Json r;
    // The checks are EXPECT rather than ASSERT because a fatal assertion cannot be used in a
    // function that returns a value. After an exception r stays null and the remaining checks
    // still run.
    EXPECT_NO_THROW(r = call_tool(st, tool, args)) << tool;
    EXPECT_TRUE(r.is_object() && r.contains("structuredContent")) << tool << ": " << r.dump().substr(0, 200);
    EXPECT_EQ(snapshot_tree(base.path(), {proj, data}), before) << tool << " changed something outside the project";
    std::vector<std::string> texts;
    collect_texts(r, texts);
    for (const std::string& t : texts)
      EXPECT_EQ(t.find(kMarker), std::string::npos) << tool << " answered with outside content";
    // An answer without isError counts as a success, so its paths are checked as well.
    if (!state::json_bool(r, "isError").value_or(false)) expect_inside(tool, r["structuredContent"]);
    return r;
  }

  // A relPath or absPath in a successful answer names a place inside the project.
  void expect_inside(const std::string& tool, const Json& result) {
    if (!result.is_object()) return;
    if (auto rel = state::json_string(result, "relPath"); rel && !rel->empty()) {
      EXPECT_FALSE(fs::path(*rel).is_absolute()) << tool << " relPath " << *rel;
      // Compares whole path parts, so "a/../b" fails while a file called "..b" passes.
      for (const auto& part : fs::path(*rel)) EXPECT_NE(part, "..") << tool << " relPath " << *rel;
    }
    if (auto abs = state::json_string(result, "absPath")) {
      // Resolves links in the part of the path that exists and keeps the rest, so it also works
      // for a file not there. proj/out_dir/new.tex becomes a path under outside/dir and fails the
      // next check.
      fs::path real = fs::weakly_canonical(*abs);
      // The closing slash keeps a sibling such as "proj2" from matching. proj is compared
      // unresolved, so the path of the temporary folder must not itself run through links.
      EXPECT_EQ(real.string().rfind(proj.string() + "/", 0), 0u) << tool << " absPath " << *abs;
    }
  }

  // The tools receive the project as the path of its main.pdf, not as the folder.
  std::string path_key() const { return pdf.string(); }
};

TEST_P(HostilePath, LatexTextTools) {
  const std::string p = path_key();
  call("read_tex_file", Json{{"path", p}, {"relPath", name}, {"includeSymbols", false}});
  Json written = call("write_tex_file", Json{{"path", p}, {"relPath", name}, {"content", "one\n"}, {"createNew", true}});
  call("write_tex_file", Json{{"path", p}, {"relPath", name}, {"content", "two\n"}, {"force", true}});
  // Listed after both writes, so that any snapshots they left can be restored by their real ids.
  // With no list in the answer the loop runs zero times.
  Json listed = call("list_tex_snapshots", Json{{"path", p}, {"relPath", name}});
  for (const Json& snap : listed["structuredContent"].value("snapshots", Json::array()))
    call("restore_tex_snapshot", Json{{"path", p}, {"snapshotId", snap.value("id", "")}, {"recompile", false}});
  // The name now takes the place of the snapshot id, which could otherwise become part of a path
  // unchecked by the calls above.
  call("restore_tex_snapshot", Json{{"path", p}, {"snapshotId", name}, {"recompile", false}});
  call("synctex_forward", Json{{"path", p}, {"relPath", name}, {"line", 1}});
}

TEST_P(HostilePath, ProposalTools) {
  const std::string p = path_key();
  Json submitted = call("submit_edit_proposal", Json{{"path", p},
                                                     {"relPath", name},
                                                     {"baseContent", kDoc},
                                                     {"proposedContent", "changed\n"},
                                                     {"author", "guest"}});
  // Accepting needs the id from the submission, so this step is skipped when the name was refused;
  // the call after it tries the name itself as the id.
  if (auto id = state::json_string(submitted["structuredContent"].value("proposal", Json::object()), "id"))
    call("review_edit_proposal", Json{{"path", p}, {"proposalId", *id}, {"action", "accept"}, {"recompile", false}});
  call("review_edit_proposal", Json{{"path", p}, {"proposalId", name}, {"action", "accept"}, {"recompile", false}});
  call("test_compile_proposal", Json{{"path", p}, {"relPath", name}, {"content", kDoc}});
}

TEST_P(HostilePath, CompileMainFile) { call("compile_latex", Json{{"path", path_key()}, {"mainTex", name}}); }

TEST_P(HostilePath, ProjectAssetTools) {
  const std::string p = path_key();
  call("read_project_asset", Json{{"path", p}, {"relPath", name}});
  call("write_project_asset", Json{{"path", p}, {"relPath", name}, {"dataB64", kPngB64}});
  // Comes last, since it may remove what the other two calls work on. Removing a link inside the
  // project is allowed, but removing inner.tex through out_dir would show in the comparison.
  call("delete_project_file", Json{{"path", p}, {"relPath", name}});
}

// One call carries the name in three roles: main file, key of a text file and path of a binary
// asset.
TEST_P(HostilePath, CollabCloneFileNames) {
  // The project itself as the clone's folder, so its links are in the way (confirmed, since
  // the folder holds files).
  call("init_collab_project_folder", Json{{"folderPath", proj.string()},
                                          {"confirmReplace", true},
                                          {"mainTex", name},
                                          {"textFiles", Json{{name, kDoc}}},
                                          {"binaryAssets", Json::array({Json{{"relPath", name}, {"dataB64", kPngB64}}})}});
}

TEST_P(HostilePath, WritingStyleNames) {
  Json saved = call("save_writing_style", Json{{"name", name}, {"content", "# Style\nShort.\n"}, {"id", name}});
  call("read_writing_style", Json{{"id", name}});
  call("export_writing_style_dialog", Json{{"id", name}, {"name", name}, {"content", "x"}});
  // Takes the id the save answered with, so the sync is tried with a stored profile's id as well
  // as with the raw name. Deletion waits until both are done.
  std::string id = state::json_string_or(saved["structuredContent"].value("profile", Json::object()), "id");
  call("sync_style_to_project_editor", Json{{"id", id}, {"path", path_key()}});
  call("sync_style_to_project_editor", Json{{"id", name}, {"path", path_key()}});
  call("delete_writing_style", Json{{"id", name}});
}

// The name is first a title, then a thread id and a message id. The id of the created thread is
// not used, so the later calls look up the name itself, and clearing and deleting come last.
TEST_P(HostilePath, ChatThreadNames) {
  const std::string p = path_key();
  call("create_ai_chat_thread", Json{{"path", p}, {"title", name}});
  call("get_ai_chat_history", Json{{"path", p}, {"threadId", name}});
  call("rename_ai_chat_thread", Json{{"path", p}, {"threadId", name}, {"title", "t"}});
  call("truncate_ai_thread_from", Json{{"path", p}, {"threadId", name}, {"messageId", name}});
  call("clear_ai_chat", Json{{"path", p}, {"threadId", name}});
  call("delete_ai_chat_thread", Json{{"path", p}, {"threadId", name}});
}

// The labels become part of the test names, so each must be unique and made of letters, digits or
// underscores; the names themselves could not serve.
INSTANTIATE_TEST_SUITE_P(Table, HostilePath, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.label; });

}  // namespace

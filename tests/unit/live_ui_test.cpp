// The live interface folder: which folder is used, and when its three files count.
#include "core/paths.hpp"
#include "app/live_ui.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testing_support;
using state::Json;

namespace {

// The default texts are the ones ThreeValidFilesGiveTheBundle expects back, so changing one means
// changing that test too. Some callers pass a folder that does not exist yet ("live dir", web), so
// write_file has to create it.
void write_bundle(const fs::path& dir, std::string_view css = "body { color: #111; }",
                  std::string_view body = "<div id=\"root\">ok</div>", std::string_view js = "console.log('live');") {
  write_file(dir / "app.css", css);
  write_file(dir / "body.html", body);
  write_file(dir / "app.js", js);
}

// Sets TWV_LIVE_WEB_DIR for one scope.
class LiveDirEnv {
 public:
  // nullopt removes the variable, while "" leaves it set to an empty text; the fallback test needs
  // both states.
  explicit LiveDirEnv(const std::optional<std::string>& value) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not outlive a change to the environment.
    if (const char* old = std::getenv("TWV_LIVE_WEB_DIR")) saved_ = old;
    if (value) setenv("TWV_LIVE_WEB_DIR", value->c_str(), 1);
    else unsetenv("TWV_LIVE_WEB_DIR");
  }
  ~LiveDirEnv() {
    if (saved_) setenv("TWV_LIVE_WEB_DIR", saved_->c_str(), 1);
    else unsetenv("TWV_LIVE_WEB_DIR");
  }

 private:
  // Empty when the variable was not set before; the destructor then unsets it instead of leaving
  // an empty value behind.
  std::optional<std::string> saved_;
};

TEST(LiveUiFromDir, ThreeValidFilesGiveTheBundle) {
  TempDir t;
  write_bundle(t.path());
  // The whole object is compared, so a missing or an additional key fails as well as a wrong text.
  EXPECT_EQ(app::read_live_ui_bundle_from_dir(t.path()),
            (Json{{"live", true}, {"dir", state::path_key(t.path())}, {"css", "body { color: #111; }"},
                  {"body", "<div id=\"root\">ok</div>"}, {"js", "console.log('live');"}}));
  EXPECT_EQ(app::read_live_ui_bundle_from_dir(t / "missing"), (Json{{"live", false}}));
}

TEST(LiveUiFromDir, TextsPassExactlyAndAnEmptyScriptCounts) {
  TempDir t;
  // The style sheet starts with a byte order mark and two of the texts end in CRLF: a reader that
  // strips the mark or converts line ends would fail here. The empty script is a file that exists
  // with no bytes, unlike the missing one in the next test.
  write_bundle(t.path(), "\xef\xbb\xbf/* bom */\r\n", "<p>\xe4\xb8\xad</p>\r\n", "");
  Json b = app::read_live_ui_bundle_from_dir(t.path());
  EXPECT_EQ(b["live"], true);
  EXPECT_EQ(b["css"], "\xef\xbb\xbf/* bom */\r\n");
  EXPECT_EQ(b["body"], "<p>\xe4\xb8\xad</p>\r\n");
  EXPECT_EQ(b["js"], "");
}

TEST(LiveUiFromDir, AnyMissingUnreadableOrNonUtf8FileGivesLiveFalse) {
  // Each spoil function damages one file of an otherwise complete bundle, so a result of live
  // false can be traced to that file alone. The cut sequence is the first two bytes of a
  // three-byte character.
  struct Case {
    const char* what;
    void (*spoil)(const fs::path&);
  } cases[] = {
      {"no app.css", [](const fs::path& d) { fs::remove(d / "app.css"); }},
      {"no body.html", [](const fs::path& d) { fs::remove(d / "body.html"); }},
      {"no app.js", [](const fs::path& d) { fs::remove(d / "app.js"); }},
      {"app.js is a folder", [](const fs::path& d) { fs::remove(d / "app.js"); fs::create_directory(d / "app.js"); }},
      {"body.html in Latin-1", [](const fs::path& d) { write_file(d / "body.html", "<p>caf\xe9</p>"); }},
      {"app.css with a cut sequence", [](const fs::path& d) { write_file(d / "app.css", "a{}\xe4\xb8"); }},
      {"app.js a dangling link", [](const fs::path& d) { fs::remove(d / "app.js"); fs::create_symlink(d / "nowhere", d / "app.js"); }},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps the damage of one from reaching the next.
    TempDir t;
    write_bundle(t.path());
    c.spoil(t.path());
    EXPECT_EQ(app::read_live_ui_bundle_from_dir(t.path()), (Json{{"live", false}})) << c.what;
  }
  // A link to a regular file counts as the file.
  TempDir t, elsewhere;
  write_bundle(t.path());
  write_file(elsewhere / "real.js", "linked()");
  fs::remove(t / "app.js");
  fs::create_symlink(elsewhere / "real.js", t / "app.js");
  EXPECT_EQ(app::read_live_ui_bundle_from_dir(t.path())["js"], "linked()");
}

TEST(LiveUiBundle, VariableNamingAFolderIsFinalAndTrimmed) {
  TempDir t;
  write_bundle(t / "live dir");
  {
    // The blanks around the path must go, but the one inside "live dir" must stay.
    LiveDirEnv env("  \t" + (t / "live dir").string() + " \n");
    Json b = app::read_live_ui_bundle();
    EXPECT_EQ(b["live"], true);
    EXPECT_EQ(b["dir"], state::path_key(t / "live dir"));
  }
  // An incomplete folder named by the variable decides: live false, nothing else consulted.
  fs::create_directories(t / "half");
  write_file(t / "half" / "app.css", "x");
  write_file(t / "half" / "body.html", "y");
  // Declared after t, so the variable is restored before the folder it names is removed.
  LiveDirEnv env((t / "half").string());
  EXPECT_EQ(app::read_live_ui_bundle(), (Json{{"live", false}}));
}

// The only case that touches the folder beside this test's executable, so parallel runs of
// the other cases never see it.
TEST(LiveUiBundle, FallsBackToTheWebFolderBesideTheExecutable) {
  fs::path exe = fs::read_symlink("/proc/self/exe");
  fs::path web = exe.parent_path() / "web";
  // This has to come before cleanup is made: if a web folder is already there, the test returns
  // here and remove_all never touches it.
  ASSERT_FALSE(fs::exists(web)) << "leftover " << web;
  struct RemoveAfter {
    fs::path p;
    ~RemoveAfter() { fs::remove_all(p); }
  } cleanup{web};
  TempDir t;
  write_file(t / "a-file", "not a folder");
  // None of these names a folder: unset, empty, blank, a path with nothing there, a regular file,
  // and bytes that are not UTF-8. Each must lead on to the web folder, unlike "half" below, which
  // is a folder and so decides.
  const std::optional<std::string> passed_over[] = {std::nullopt, "", "   ", (t / "nothing").string(),
                                                    (t / "a-file").string(), "\xff\xfe"};
  // Run before web is written, this shows that the live results of the second loop come from that
  // folder.
  for (const auto& value : passed_over) {
    LiveDirEnv env(value);
    EXPECT_EQ(app::read_live_ui_bundle(), (Json{{"live", false}})) << "no web folder yet";
  }
  // These texts differ from write_bundle's defaults, so "j" below can only have been read from
  // this folder.
  write_bundle(web, "c", "b", "j");
  for (const auto& value : passed_over) {
    LiveDirEnv env(value);
    Json b = app::read_live_ui_bundle();
    EXPECT_EQ(b["live"], true) << value.value_or("(unset)");
    EXPECT_EQ(b["dir"], state::path_key(web));
    EXPECT_EQ(b["js"], "j");
  }
  {
    // A complete web folder does not rescue an incomplete folder named by the variable.
    fs::create_directories(t / "half");
    write_file(t / "half" / "app.css", "x");
    LiveDirEnv env((t / "half").string());
    EXPECT_EQ(app::read_live_ui_bundle(), (Json{{"live", false}}));
  }
}

}  // namespace

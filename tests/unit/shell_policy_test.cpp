/*
 * Pins down the small decisions of the shell as tables of input and expected result: which page
 * commands, requests and navigations are let through, how an app address maps to a target, how
 * long to wait after a crash, where a script goes in the HTML and when to paint on the CPU. Nearly
 * all of the calls get their whole input as arguments, so the cases are independent and can be
 * extended row by row. The profile folder test is the exception: it changes the process
 * environment and has to put it back before it ends.
 */
#include "shell/page_api_script.hpp"
#include "shell/shell_policy.hpp"
#include "shell/web_profile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using shell::Admission;
using shell::Navigation;

// Names are matched exactly and with case. An unlisted name that starts with "window." is Refused,
// even "window.minimize " with its trailing blank, while an unlisted name without that prefix is
// Unknown, as "Dispatch_tool" is.
TEST(AdmitCommand, ProgramCommandsWindowOperationsAndTheRest) {
  struct Case {
    const char* name;
    Admission want;
  } cases[] = {
      {"get_initial_payload", Admission::ProgramCommand}, {"stat_pdf_meta", Admission::ProgramCommand},
      {"read_pdf_bytes", Admission::ProgramCommand},      {"open_external_url", Admission::ProgramCommand},
      {"read_live_ui_bundle", Admission::ProgramCommand}, {"dispatch_tool", Admission::ProgramCommand},
      {"window.minimize", Admission::WindowOperation},    {"window.maximize", Admission::WindowOperation},
      {"window.unmaximize", Admission::WindowOperation},  {"window.toggle_maximize", Admission::WindowOperation},
      {"window.close", Admission::WindowOperation},       {"window.start_dragging", Admission::WindowOperation},
      {"window.is_maximized", Admission::WindowOperation}, {"window.set_title", Admission::WindowOperation},
      {"window.set_unsaved", Admission::WindowOperation}, {"window.answer_close", Admission::WindowOperation},
      {"window.take_recovery", Admission::WindowOperation},
      // Resizing, moving, hiding, re-decorating, full screen and new windows stay out.
      {"window.set_size", Admission::Refused},            {"window.set_position", Admission::Refused},
      {"window.hide", Admission::Refused},                {"window.set_decorations", Admission::Refused},
      {"window.set_fullscreen", Admission::Refused},      {"window.create", Admission::Refused},
      {"window.", Admission::Refused},                    {"window.minimize ", Admission::Refused},
      {"restart_app", Admission::Unknown},                {"Dispatch_tool", Admission::Unknown},
      {"", Admission::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::admit_command(c.name), c.want) << c.name;
}

// Method, token and origin must all pass. The token comparison respects case, so a final F in
// place of f fails, and the origin must match as a whole, not as a prefix.
TEST(IsAppPageRequest, NeedsPostTheTokenAndTheAppOrigin) {
  const std::string token = "0123456789abcdef";
  struct Case {
    const char* method;
    std::string token_header;
    // No value means the request named no origin, which is accepted with a good token. The text
    // "null" is an origin that was sent, and it is refused.
    std::optional<std::string_view> origin;
    bool want;
  } cases[] = {
      {"POST", token, std::nullopt, true},
      {"POST", token, "tavrin://localhost", true},
      {"POST", token, "null", false},  // a sandboxed frame or a data: document
      {"POST", token, "http://127.0.0.1:8080", false},
      {"POST", token, "tavrin://localhost.evil", false},
      {"POST", "", std::nullopt, false},
      {"POST", "0123456789abcdeF", std::nullopt, false},
      {"GET", token, std::nullopt, false},
      {"OPTIONS", token, "tavrin://localhost", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::is_app_page_request(c.method, c.token_header, token, c.origin), c.want)
        << c.method << " " << c.token_header << " " << c.origin.value_or("(none)");
  // Header and expected token are equal here, so a bare comparison would let the request in. The
  // expected token has to be checked for emptiness as well.
  EXPECT_FALSE(shell::is_app_page_request("POST", "", "", std::nullopt)) << "an empty token admits nothing";
}

TEST(DecideNavigation, AppOriginStaysInsideWebGoesOutRestIsDropped) {
  struct Case {
    const char* uri;
    Navigation want;
  } cases[] = {
      {"tavrin://localhost/index.html", Navigation::Load},
      {"tavrin://localhost", Navigation::Load},
      {"tavrin://localhost/settings?x#y", Navigation::Load},
      {"tavrin://localhost.evil/", Navigation::Drop},
      {"tavrin://localhost:81/", Navigation::Drop},
      {"tavrin://other/", Navigation::Drop},
      {"about:blank", Navigation::Load},
      {"about:srcdoc", Navigation::Load},
      {"data:text/html,<p>x</p>", Navigation::Load},
      {"blob:tavrin://localhost/6d1c", Navigation::Load},
      {"blob:http://evil.test/6d1c", Navigation::Drop},
      {"https://example.org/paper", Navigation::OpenExternal},
      {"HTTP://example.org/", Navigation::OpenExternal},
      {"file:///etc/passwd", Navigation::Drop},
      {"javascript:alert(1)", Navigation::Drop},
      {"mailto:a@b.c", Navigation::Drop},
      {"", Navigation::Drop},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::decide_navigation(c.uri), c.want) << c.uri;
}

// The result starts with a slash even when the address has no path, so "?x=1" becomes "/?x=1". An
// address of another origin gives no value rather than an empty target.
TEST(AppTarget, IsTheAddressAfterTheOrigin) {
  EXPECT_EQ(shell::app_target("tavrin://localhost/a/b?c"), "/a/b?c");
  EXPECT_EQ(shell::app_target("tavrin://localhost"), "/");
  EXPECT_EQ(shell::app_target("tavrin://localhost?x=1"), "/?x=1");
  EXPECT_EQ(shell::app_target("tavrin://localhostx/"), std::nullopt);
  EXPECT_EQ(shell::app_target("http://localhost/"), std::nullopt);
}

// The one place every data folder's page kept its storage before it moved into the data folder.
TEST(LegacyWebProfileDir, FollowsXdgDataHomeThenHome) {
  const char* saved_xdg = std::getenv("XDG_DATA_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copied before the first setenv, because changing the environment may invalidate what getenv
  // returned. Later the old pointers serve only to tell whether a variable was set.
  std::string xdg = saved_xdg ? saved_xdg : "", home = saved_home ? saved_home : "";
  setenv("XDG_DATA_HOME", "/data/x", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(shell::legacy_web_profile_dir(), std::filesystem::path("/data/x/com.tavrin.desktop"));
  setenv("XDG_DATA_HOME", "relative/dir", 1);  // not absolute: ignored, as the XDG rules say
  EXPECT_EQ(shell::legacy_web_profile_dir(), std::filesystem::path("/home/u/.local/share/com.tavrin.desktop"));
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(shell::legacy_web_profile_dir(), std::filesystem::path("/home/u/.local/share/com.tavrin.desktop"));
  unsetenv("HOME");
  EXPECT_EQ(shell::legacy_web_profile_dir(), std::nullopt);
  // Both variables are unset at this point, so one that was missing at the start needs no step to
  // stay missing. The checks above are EXPECTs, so a failed one still reaches this restore.
  if (saved_xdg) setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  if (saved_home) setenv("HOME", home.c_str(), 1);
}

// From the second crash on the delay is 1000 ms doubled for each further crash: 6 crashes give
// 1000 * 16 = 16000, and 7 would give 32000 but are held at 30000. The row with 50 guards the cap
// against a doubling that overflows an int.
TEST(CrashReloadDelay, AtOnceThenDoublingToHalfAMinute) {
  struct Case {
    int crashes, want_ms;
  } cases[] = {{0, 0}, {1, 0}, {2, 1000}, {3, 2000}, {4, 4000}, {6, 16000}, {7, 30000}, {50, 30000}};
  for (const auto& c : cases) EXPECT_EQ(shell::crash_reload_delay_ms(c.crashes), c.want_ms) << c.crashes;
}

// The script goes right after the complete opening tag, attributes included, and so ahead of the
// page's own scripts. The tag matches in either case, "header" does not count as "head", and
// without a head the script leads the document.
TEST(InjectHeadScript, GoesFirstIntoTheHeadElement) {
  struct Case {
    const char* html;
    const char* want;
  } cases[] = {
      {"<html><head><title>t</title></head></html>", "<html><head><script>S</script><title>t</title></head></html>"},
      {"<HTML><HEAD lang=en><script src=a></script>", "<HTML><HEAD lang=en><script>S</script><script src=a></script>"},
      {"<body><header>h</header><head></head>", "<body><header>h</header><head><script>S</script></head>"},
      {"<p>no head</p>", "<script>S</script><p>no head</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::inject_head_script(c.html, "S"), c.want) << c.html;
}

// The quote inside the token comes out with a backslash, so it cannot end the JavaScript string
// early.
TEST(PageApiScript, CarriesTheTokenAsAStringLiteral) {
  std::string s = shell::page_api_script({"ab\"c</script>", true});
  EXPECT_NE(s.find(R"(const TOKEN = "ab\"c</script>";)"), std::string::npos);
  EXPECT_NE(s.find("const HAS_WINDOW = true;"), std::string::npos);
  EXPECT_NE(shell::page_api_script({}).find("const HAS_WINDOW = false;"), std::string::npos);
}

}  // namespace

TEST(WantsCpuPainting, OnlyWithoutAGpuAndWhenTheEnvironmentLeavesItOpen) {
  struct Case {
    const char* what;
    shell::WebPaintingEnv env;
    bool cpu;
  };
  // The four flags are filled by position: CPU rendering chosen, compositing off, software GL,
  // render node present. Either of the first two settles the matter, so the last row stays false
  // although it has software GL and no render node.
  const Case cases[] = {
      {"a GPU render node", {false, false, false, true}, false},
      {"no render node", {false, false, false, false}, true},
      {"software GL forced beside a GPU", {false, false, true, true}, true},
      {"CPU rendering already chosen", {true, false, false, false}, false},
      {"compositing already turned off", {false, true, true, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::wants_cpu_painting(c.env), c.cpu) << c.what;
}

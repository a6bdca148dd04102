// Signing in to Codex CLI, Claude Code and Gemini CLI: the probes and the launches through
// the fake agents and a fake terminal, and the console scripts as text.
#include "cli_providers/command.hpp"
#include "cli_providers/console_scripts.hpp"
#include "cli_providers/sign_in.hpp"
#include "cli_providers/sign_in_process.hpp"
#include "fake_agents.hpp"
#include "platform/console.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <signal.h>

using namespace testing_support;
using namespace std::chrono_literals;
namespace cp = cli_providers;
using state::Json;
using Args = std::vector<std::string>;

namespace {

class SignIn : public ::testing::Test {
 protected:
  // Has to come before env, as do home, logs, terminal_log and fakes: members are initialised in
  // declaration order and env reads their values.
  FakeAgents agents;
  TempDir home;
  TempDir logs;
  fs::path terminal_log = logs / "terminal.log";
  std::string fakes = std::string(OSTRI_SOURCE_DIR) + "/tests/fakes";
  // The fake agents and the fake terminal come first in PATH, ahead of programs installed on the
  // machine; the system folders remain for sh and the like. The cleared variables could otherwise
  // lead to real settings, keys or sign-ins.
  ScopedEnv env{{{"HOME", home.path().string()},
                 {"USERPROFILE", std::nullopt},
                 {"HOMEDRIVE", std::nullopt},
                 {"HOMEPATH", std::nullopt},
                 {"NPM_CONFIG_PREFIX", std::nullopt},
                 {"GEMINI_API_KEY", std::nullopt},
                 {"CODEX_HOME", std::nullopt},
                 {"OSTRI_FAKE_TERMINAL_LOG", terminal_log.string()},
                 {"PATH", agents.bin().string() + ":" + fakes + ":/usr/bin:/bin"}}};

  // Uses at(), so an answer without this member throws instead of comparing as null.
  static Json answer(const Json& a) { return a.at("structuredContent"); }
  std::vector<Args> consoles() { return terminal_log_entries(terminal_log); }
  // The terminal starts on its own, so a test that expects a console has to wait for n log
  // entries; consoles() above reads what is there now.
  std::vector<Args> wait_consoles(size_t n) { return terminal_log_entries(terminal_log, n); }
  // Gives up silently after 3 seconds (300 times 10 ms), so what a caller checks next has to show
  // whether the run took place.
  void wait_runs(std::string_view agent, int n) {
    for (int i = 0; i < 300 && agents.runs(agent) < n; ++i) std::this_thread::sleep_for(10ms);
  }
};

}  // namespace

TEST_F(SignIn, UnknownKindsAreAnsweredWithoutStartingAnything) {
  // Kinds are compared exactly: another case or a space at either end makes them unknown, and
  // "agy" is no kind for these two functions.
  for (std::string kind : {"CODEX_CLI", " codex_cli", "codex_cli ", "agy", ""}) {
    // An unknown kind is reported as logged in although it was not found, and without a "kind"
    // member. A known agent that is missing gets loggedIn false instead.
    EXPECT_EQ(answer(cp::ensure_external_cli_logged_in(kind, Json::object())),
              (Json{{"found", false}, {"loggedIn", true}, {"launchedLogin", false}}))
        << kind;
    EXPECT_EQ(answer(cp::launch_external_cli_setup(kind, Json::object())),
              (Json{{"launched", false}, {"error", "Unknown CLI kind"}}))
        << kind;
  }
  EXPECT_TRUE(consoles().empty());
}

TEST_F(SignIn, AMissingAgentIsProbedAsNotFoundAndItsLaunchOpensTheInstaller) {
  // Leaves out the folder of the fake agents but keeps the fake terminal, so the agents are
  // missing while a console can still open.
  ScopedEnv no_agents({{"PATH", fakes + ":/usr/bin:/bin"}});
  struct Case {
    std::string kind, title, instruction_part;
  } cases[] = {
      {"codex_cli", "OpenAI Codex CLI Setup", "npm install -g @openai/codex"},
      {"claude_cli", "Claude Code CLI Setup", "npm install -g @anthropic-ai/claude-code"},
      {"gemini_cli", "Google Gemini CLI Setup", "npm install -g @google/gemini-cli"},
  };
  // The terminal log grows through the whole loop, so after case n it must hold exactly n entries
  // and the last one belongs to that case. An extra console opened by the probe would break the
  // count.
  size_t opened = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(answer(cp::ensure_external_cli_logged_in(c.kind, Json::object())),
              (Json{{"found", false}, {"loggedIn", false}, {"launchedLogin", false}, {"kind", c.kind}}));
    EXPECT_EQ(answer(cp::launch_external_cli_setup(c.kind, Json::object())),
              (Json{{"launched", true}, {"found", false}, {"kind", c.kind}}));
    auto all = wait_consoles(++opened);
    ASSERT_EQ(all.size(), opened) << c.kind;
    const Args& console = all.back();
    // Guards the fixed positions read below.
    ASSERT_GE(console.size(), 8u);
    EXPECT_EQ((Args{console[0], console[1], console[2]}), (Args{"-T", c.title, "-e"}));
    EXPECT_EQ(console[3], "sh");  // a fixed script; the text is its argument
    // The instruction is expected as the last argument, so it never becomes part of the script
    // that sh runs.
    EXPECT_NE(console.back().find(c.instruction_part), std::string::npos) << console.back();
  }
  EXPECT_EQ(agents.runs("codex") + agents.runs("claude") + agents.runs("gemini"), 0);
}

TEST_F(SignIn, CodexCountsAsSignedInOnlyByItsAuthFile) {
  struct Case {
    std::string auth;
    bool signed_in;
  } cases[] = {
      {R"({"tokens":{"id_token":"x"}})", true},
      {R"({"OPENAI_API_KEY":"sk-1"})", true},
      {R"({"tokens":{}})", false},
      {R"({"tokens":{},"OPENAI_API_KEY":"   "})", false},
      {R"({"tokens":[1]})", false},
      {"not json", false},
      {"", false},
  };
  // Works on the text of the file alone. Tokens count when they are an object with something in
  // it: {} and [1] do not. A key of blanks counts as no key, and text that does not parse counts
  // as not signed in.
  for (const auto& c : cases) EXPECT_EQ(cp::codex_auth_file_signed_in(c.auth), c.signed_in) << c.auth;

  // A key in the environment would make the probe below report a sign-in if it were looked at;
  // auth.json holds nothing usable.
  ScopedEnv key({{"OPENAI_API_KEY", std::string("sk-from-environment")}});  // never consulted
  write_file(home / ".codex" / "auth.json", R"({"tokens":{},"OPENAI_API_KEY":"  "})");
  Json probe = answer(cp::ensure_external_cli_logged_in("codex_cli", Json::object()));
  EXPECT_EQ(probe, (Json{{"found", true}, {"loggedIn", false}, {"launchedLogin", true}, {"directBrowser", true},
                         {"kind", "codex_cli"}}));
  // The probe answers without waiting for the login it started, so the run has to be awaited
  // before its arguments are read.
  wait_runs("codex", 1);
  EXPECT_EQ(agents.argv("codex"), Args{"login"});

  write_file(home / ".codex" / "auth.json", R"({"tokens":{"access_token":"t"}})");
  EXPECT_EQ(answer(cp::ensure_external_cli_logged_in("codex_cli", Json::object())),
            (Json{{"found", true}, {"loggedIn", true}, {"launchedLogin", false}, {"kind", "codex_cli"}}));
  // Leaves a login started by mistake time to show up; the count must still be 1 from the probe
  // before.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(agents.runs("codex"), 1);
}

TEST_F(SignIn, CodexIsReadWhereCodexHomeSaysAndASignInItCannotReadIsNeverReplaced) {
  TempDir codex_home;
  // The inner scope sets the variable that the fixture cleared.
  ScopedEnv moved({{"CODEX_HOME", codex_home.path().string()}});
  // The sign-in in CODEX_HOME counts; ~/.codex is not Codex's folder now.
  write_file(codex_home / "auth.json", R"({"auth_mode":"apikey","OPENAI_API_KEY":"sk-1"})");
  EXPECT_EQ(answer(cp::ensure_external_cli_logged_in("codex_cli", Json::object())),
            (Json{{"found", true}, {"loggedIn", true}, {"launchedLogin", false}, {"kind", "codex_cli"}}));
  // `codex login` would replace a file it is given: one that cannot be read waits for the
  // author's own click.
  write_file(codex_home / "auth.json", "{\"tokens\": {\"id_token\": \"cut sho");
  EXPECT_EQ(answer(cp::ensure_external_cli_logged_in("codex_cli", Json::object())),
            (Json{{"found", true}, {"loggedIn", false}, {"launchedLogin", false}, {"kind", "codex_cli"}}));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(agents.runs("codex"), 0);
  EXPECT_EQ(read_file(codex_home / "auth.json"), "{\"tokens\": {\"id_token\": \"cut sho");
}

TEST_F(SignIn, OneSignInRunsAtATimeAndEndsOnRequest) {
  // Signal 0 delivers nothing and only tests whether the process exists. A child that has exited
  // but was not yet waited for still exists in this sense, so a false answer means it was
  // collected too.
  auto alive = [](std::optional<int> pid) { return pid && ::kill(*pid, 0) == 0; };
  // Both logins sleep for 30 seconds, far longer than the waits in this test, so an end seen here
  // comes from the code under test.
  agents.scenario("claude", "sleep 30");
  agents.scenario("codex", "sleep 30");
  cp::launch_external_cli_setup("claude_cli", Json::object());
  wait_runs("claude", 1);
  ASSERT_TRUE(alive(agents.pid("claude", 1)));
  cp::launch_external_cli_setup("codex_cli", Json::object());
  wait_runs("codex", 1);
  // Checked once, without polling: by the time the second program has started, the first must
  // already be gone.
  EXPECT_FALSE(alive(agents.pid("claude", 1))) << "the first sign-in ended when the second started";
  EXPECT_TRUE(alive(agents.pid("codex", 1)));
  EXPECT_TRUE(cp::sign_in_running());
  cp::end_sign_in();  // as the window's close does, through the supervised children
  // The state changes at once, while the process itself is given up to a second to disappear.
  EXPECT_FALSE(cp::sign_in_running());
  for (int i = 0; i < 100 && alive(agents.pid("codex", 1)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(agents.pid("codex", 1)));
}

// The login opens the author's browser as its child (through $BROWSER, as Codex CLI and
// Claude Code both do): once the login is done, the browser is the author's and stays.
TEST_F(SignIn, TheBrowserALoginOpensOutlivesTheLoginWhileALoginLeftWaitingEndsAtItsLimit) {
  fs::path browser_log = logs / "browser.log";
  ScopedEnv browser({{"BROWSER", fakes + "/browser"}, {"OSTRI_FAKE_BROWSER_LOG", browser_log.string()}});
  // Polls for up to 5 seconds and returns 0 if the n-th line never comes.
  auto browser_pid = [&](size_t n) {  // of the n-th browser started, once it said so
    for (int i = 0; i < 500; ++i) {
      std::string log = read_file(browser_log);
      size_t begin = 0;
      // Goes from newline to newline and parses only a line whose end is already there, so a
      // half-written entry is left for the next round. For n = 2 the first newline moves begin
      // past line one, and the second closes the line that is parsed.
      for (size_t k = 1, end; (end = log.find('\n', begin)) != std::string::npos; ++k, begin = end + 1)
        if (k == n) return Json::parse(log.substr(begin, end - begin)).at("pid").get<int>();
      std::this_thread::sleep_for(10ms);
    }
    return 0;
  };
  struct Case {
    const char* name;
    std::string scenario;
    // The first case has ten minutes and ends by itself after 0.2 seconds. The second would sleep
    // for 30 seconds and must be ended by its limit of 500 ms.
    std::chrono::milliseconds limit;
  } cases[] = {
      {"the author signs in and the login ends", "browse https://auth.example/sign-in\nsleep 0.2\nexit 0", 10min},
      {"nobody signs in before the limit", "browse https://auth.example/sign-in\nsleep 30", 500ms},
  };
  int run = 0;
  for (const auto& c : cases) {
    agents.scenario("codex", c.scenario);
    cp::start_sign_in(cp::build_cli_command(agents.program("codex").string(), {"login"}), c.limit);
    // The same number serves for the agent's run and the browser's log line, since each login
    // opens one browser.
    wait_runs("codex", ++run);
    std::optional<int> login = agents.pid("codex", run);
    int opened = browser_pid(run);
    ASSERT_TRUE(login) << c.name;
    // Also protects the kill at the end of the loop: the lambda's 0 stands for no browser, and as
    // a process id it would address the test's own process group.
    ASSERT_GT(opened, 0) << c.name << ": the browser never started";
    for (int i = 0; i < 500 && cp::sign_in_running(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(cp::sign_in_running()) << c.name;
    EXPECT_FALSE(process_alive_now(*login)) << c.name;
    // Only the finished login makes a promise about its browser; for the one ended at its limit
    // nothing is checked either way.
    if (run == 1) {
      std::this_thread::sleep_for(300ms);  // well past the grace after which it would be killed
      EXPECT_TRUE(process_alive_now(opened)) << c.name << ": the login's end took the browser with it";
    }
    // A browser that outlives its login would otherwise outlive the test as well.
    if (process_alive_now(opened)) ::kill(opened, SIGKILL);
  }
}

TEST_F(SignIn, ClaudeAsksItsAuthStatusWithATimeLimit) {
  struct Case {
    std::string output;
    bool signed_in;
  } cases[] = {
      {R"({"loggedIn":true,"authMethod":"claude.ai"})", true},
      {" \n{\"loggedIn\": true}\n", true},
      {R"({"loggedIn":"true"})", false},
      {R"({"loggedIn":false})", false},
      {"Logged in", false},
  };
  // Only the JSON value true counts, not the string "true" and not plain text such as "Logged in".
  // White space around the object is accepted.
  for (const auto& c : cases) EXPECT_EQ(cp::claude_status_signed_in(c.output), c.signed_in) << c.output;

  // The output would report a sign-in, but it comes only after 30 seconds. A false result
  // therefore has to come from the 300 ms limit.
  agents.scenario("claude", "sleep 30\nout {\"loggedIn\":true}");
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(cp::claude_signed_in(agents.program("claude").string(), 300ms));
  // A generous bound for slow machines that is still well below the 30 seconds of the script.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);

  // Applies to the second run, the status question of the probe; the first was the direct call
  // above. "yes" is no JSON true, so the probe goes on to start the login, which is the third run.
  agents.scenario("claude", R"(out {"loggedIn":"yes"})", 2);
  Json probe = answer(cp::ensure_external_cli_logged_in("claude_cli", Json::object()));
  EXPECT_EQ(probe.at("launchedLogin"), true);
  EXPECT_EQ(probe.at("directBrowser"), true);
  EXPECT_EQ(agents.argv("claude", 2), (Args{"auth", "status"}));
  wait_runs("claude", 3);
  EXPECT_EQ(agents.argv("claude", 3), (Args{"auth", "login", "--claudeai"}));
}

TEST_F(SignIn, GeminiCountsItsCredentialFileOrAKeyAndSignsInInAConsole) {
  {
    // A key of blanks counts as no key.
    ScopedEnv blank({{"GEMINI_API_KEY", std::string("   ")}});
    Json probe = answer(cp::ensure_external_cli_logged_in("gemini_cli", Json::object()));
    // directBrowser is false here because the sign-in takes place in a console window and not
    // through a login command that opens the browser.
    EXPECT_EQ(probe, (Json{{"found", true}, {"loggedIn", false}, {"launchedLogin", true}, {"directBrowser", false},
                           {"kind", "gemini_cli"}}));
    auto all = wait_consoles(1);
    ASSERT_EQ(all.size(), 1u);
    // In the script $1 is the sentence and $2 the program; the "sh" after the script fills $0.
    // Because both arrive as arguments, spaces or quotes in the path need no escaping. exec puts
    // the agent in the shell's place, so the window belongs to it.
    EXPECT_EQ(all[0], (Args{"-T", "Google Gemini CLI Setup", "-e", "sh", "-c", "printf '%s\\n' \"$1\"; exec \"$2\"",
                            "sh", "Sign in to Google Gemini CLI below, then close this window.",
                            agents.program("gemini").string()}));
  }
  {
    ScopedEnv key({{"GEMINI_API_KEY", std::string("AIza-key")}});
    EXPECT_EQ(answer(cp::ensure_external_cli_logged_in("gemini_cli", Json::object())).at("loggedIn"), true);
  }
  // The key's scope has ended, so the file alone decides, and it counts by being there even when
  // it is empty.
  write_file(home / ".gemini" / "oauth_creds.json", "");  // its content is not read
  EXPECT_EQ(answer(cp::ensure_external_cli_logged_in("gemini_cli", Json::object())).at("loggedIn"), true);
  // Still the one console from the first probe: the two that found a sign-in opened none.
  EXPECT_EQ(consoles().size(), 1u);
}

TEST_F(SignIn, WithoutATerminalTheLaunchStillAnswers) {
  // Leaves out the folder with the fake terminal while the agent can still be found.
  ScopedEnv no_terminal({{"PATH", agents.bin().string() + ":/usr/bin:/bin"}});
  // The answer still says launched; the missing terminal shows only in the text that
  // open_agent_console returns below.
  EXPECT_EQ(answer(cp::launch_external_cli_setup("gemini_cli", Json::object())),
            (Json{{"launched", true}, {"found", true}, {"kind", "gemini_cli"}}));
  EXPECT_EQ(cp::open_agent_console(cp::sign_in_console("T", "b", "/x")), std::string(platform::kNoConsoleText));
}

TEST(ConsoleScripts, SignInScriptsQuoteThePathForPowerShell) {
  auto c = cp::sign_in_console("Google Gemini CLI Setup", "Sign in to Google Gemini CLI below, then close this window.",
                               R"(C:\Users\O'Brien\AppData\Roaming\npm\gemini.cmd)");
  // PowerShell writes an apostrophe inside a single-quoted string as two, so O'Brien becomes
  // O''Brien and the path stays one string after the call operator.
  EXPECT_EQ(c.windows_script,
            "Write-Host 'Sign in to Google Gemini CLI below, then close this window.' -ForegroundColor Cyan; & "
            R"('C:\Users\O''Brien\AppData\Roaming\npm\gemini.cmd')");
  // Only doubles the apostrophes and adds no quotes around the result: two before the a become
  // four, and the one after it becomes two. The caller writes the surrounding pair.
  EXPECT_EQ(cp::powershell_single_quoted("''a'"), "''''a''");
  auto line = cp::windows_console_command_line(c.title, c.windows_script);
  ASSERT_TRUE(line);
  // /v:off turns delayed expansion off, so an exclamation mark in a path stays as it is, and /d
  // skips AutoRun commands from the registry.
  EXPECT_EQ(*line, "cmd.exe /d /v:off /s /c \"start \"Google Gemini CLI Setup\" powershell.exe -NoExit "
                   "-ExecutionPolicy Bypass -Command \"" +
                       c.windows_script + "\"\"");
  // cmd.exe expands %NAME% even inside quotes, so a script with a percent sign gets no command
  // line at all.
  EXPECT_FALSE(cp::windows_console_command_line("T", "& 'C:\\100%\\gemini.cmd'"));
}

TEST(ConsoleScripts, InstallScriptsRunNoDownloadUnverified) {
  EXPECT_EQ(cp::install_console(cp::InstallKind::CodexCli, "OpenAI Codex CLI Setup", "").windows_script,
            "Write-Host 'Installing OpenAI Codex CLI (@openai/codex)...' -ForegroundColor Cyan; if (Get-Command npm "
            "-ErrorAction SilentlyContinue) { npm install -g @openai/codex; codex login } else { Write-Host 'Install "
            "Node.js (to D:\\Application\\nodejs) or Codex Desktop App first, then run: npm install -g @openai/codex' "
            "-ForegroundColor Yellow }");
  EXPECT_EQ(cp::install_console(cp::InstallKind::GeminiCli, "Google Gemini CLI Setup", "").windows_script,
            "Write-Host 'Installing Google Gemini CLI (@google/gemini-cli)...' -ForegroundColor Cyan; if (Get-Command "
            "npm -ErrorAction SilentlyContinue) { npm install -g @google/gemini-cli; gemini } else { Write-Host 'Please "
            "install Node.js (to D:\\Application\\nodejs) first, then run: npm install -g @google/gemini-cli' "
            "-ForegroundColor Yellow }");

  std::string claude = cp::install_console(cp::InstallKind::ClaudeCli, "Claude Code CLI Setup",
                                           "https://vendor.example/install.ps1")
                           .windows_script;
  // With npm present the script installs through it and signs in; the download belongs to the else
  // branch that begins where this text ends.
  const std::string npm_part =
      "Write-Host 'Installing Claude Code CLI (@anthropic-ai/claude-code)...' -ForegroundColor Cyan; if (Get-Command "
      "npm -ErrorAction SilentlyContinue) { npm install -g @anthropic-ai/claude-code; claude auth login --claudeai } "
      "else { ";
  ASSERT_EQ(claude.substr(0, npm_part.size()), npm_part);
  EXPECT_EQ(claude.back(), '}');
  // The download runs only behind a valid signature, then signs in; otherwise it says so.
  size_t check = claude.find("if ((Get-AuthenticodeSignature -FilePath $f).Status -eq 'Valid') { & $f; claude auth login --claudeai }");
  ASSERT_NE(check, std::string::npos);
  // The download must stand before the check, since the check needs the file on disk.
  EXPECT_LT(claude.find("-Uri 'https://vendor.example/install.ps1'"), check);
  // The refusal is part of the script even with an https address, for a file whose signature is
  // not valid.
  EXPECT_NE(claude.find(std::string(cp::kInstallerRefusedLine)), std::string::npos);

  // An empty address, plain http and a file URL are all turned down while the script is built: it
  // then contains neither a download nor a call of $f, just the refusal.
  for (std::string url : {"", "http://vendor.example/install.ps1", "file:///C:/x.ps1"}) {
    for (auto kind : {cp::InstallKind::ClaudeCli, cp::InstallKind::Agy}) {
      std::string script = cp::install_console(kind, "T", url).windows_script;
      EXPECT_EQ(script.find("Invoke-WebRequest"), std::string::npos) << url;
      EXPECT_EQ(script.find("& $f"), std::string::npos) << url;
      EXPECT_NE(script.find(std::string(cp::kInstallerRefusedLine)), std::string::npos) << url;
    }
  }
  std::string agy = cp::install_console(cp::InstallKind::Agy, "Antigravity CLI Setup", "https://a.example/i.ps1").windows_script;
  // rfind with position 0 can match only at the start, so this tests the beginning of the script.
  EXPECT_EQ(agy.rfind("Write-Host 'Installing Antigravity CLI (agy)...' -ForegroundColor Cyan; ", 0), 0u);
  EXPECT_NE(agy.find("-eq 'Valid') { & $f; agy }"), std::string::npos);
  // Here the installer console shows how to install and runs nothing downloaded.
  Args linux_argv = cp::install_console(cp::InstallKind::Agy, "T", "https://a.example/i.ps1").linux_argv;
  // Compares the first four arguments; the instruction text follows them as $1. After printing it,
  // exec starts the user's shell, or /bin/sh if SHELL is unset or empty, which keeps the window
  // open for typing the commands.
  EXPECT_EQ(Args(linux_argv.begin(), linux_argv.begin() + 4),
            (Args{"sh", "-c", "printf '%s\\n' \"$1\"; exec \"${SHELL:-/bin/sh}\"", "sh"}));
}

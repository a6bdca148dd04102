// Claude Code: its arguments, its event stream from recorded lines, and runs through the
// fake agent (the outcome rules and the sign-in detection).
#include "cli_providers/claude_cli.hpp"
#include "fake_agents.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace testing_support;
using namespace std::chrono_literals;
namespace cp = cli_providers;
using Args = std::vector<std::string>;
using P = std::pair<std::string, std::string>;

namespace {

// Keeps the progress reports in the order they came, repeats included, as (stage, partial reply)
// pairs, so a test can compare the whole sequence at once.
struct Progress {
  std::vector<P> calls;
  // The callback holds a pointer to this object, so the Progress must stay alive and in place
  // while a reader or run can still report. Calls add up over all callbacks made from the same
  // object.
  cp::ProgressCallback callback() {
    return [this](const std::string& stage, const std::string& partial) { calls.emplace_back(stage, partial); };
  }
};

// Folds the lines into one state, in the given order, because later events build on earlier ones.
// With no Progress the reader gets a null callback and only the state is filled.
cp::ClaudeEventState read_all(std::initializer_list<std::string> lines, Progress* progress = nullptr) {
  cp::ClaudeEventState st;
  for (const auto& l : lines) cp::read_claude_event_line(st, l, progress ? progress->callback() : nullptr);
  return st;
}

}  // namespace

TEST(ClaudeArgs, PermissionModeSessionModelAndExtraFolders) {
  // Read-only decides first: it gives "plan" even for "auto" as root. Otherwise only the exact
  // text "auto" unlocks the strong mode. "Auto" and " auto" are neither trimmed nor case-folded,
  // so a misspelt or empty setting falls back to the weaker "acceptEdits".
  struct Mode {
    bool read_only;
    std::string agent_mode;
    bool as_root;
    std::string permission;
  } modes[] = {
      {true, "auto", false, "plan"},          {false, "auto", false, "bypassPermissions"},
      {false, "Auto", false, "acceptEdits"},  {false, " auto", false, "acceptEdits"},
      {false, "", false, "acceptEdits"},      {false, "accept-edits", false, "acceptEdits"},
      // As root Claude Code refuses bypassPermissions; its own "auto" mode is the strongest left.
      {false, "auto", true, "auto"},          {true, "auto", true, "plan"},
      {false, "accept-edits", true, "acceptEdits"},
  };
  for (const auto& m : modes)
    EXPECT_EQ(cp::claude_permission_mode(m.read_only, m.agent_mode, m.as_root), m.permission)
        << m.agent_mode << " root " << m.as_root;

  cp::ClaudeRunParams p;
  p.read_only = false;
  p.agent_mode = "auto";
  p.as_root = false;
  // Ids and model names of spaces alone count as not given: the expected list has neither --resume
  // nor --model.
  p.session_id = "   ";
  p.model = "   ";
  EXPECT_EQ(cp::claude_cli_args(p), (Args{"-p", "--output-format", "stream-json", "--verbose", "--permission-mode",
                                          "bypassPermissions"}));
  EXPECT_EQ(cp::claude_first_stage(p), "Running Claude Code CLI...");
  p.session_id = "  8f2c-session ";
  p.model = " sonnet ";
  // Three folders go in and two options come out, since the blank one is dropped. Name and value
  // form one argument joined by '=', so a space in a path does not split it.
  p.add_dirs = {"/work space", " ", "/refs/-x"};
  EXPECT_EQ(cp::claude_cli_args(p),
            (Args{"-p", "--output-format", "stream-json", "--verbose", "--permission-mode", "bypassPermissions",
                  "--resume", "8f2c-session", "--model", "sonnet", "--add-dir=/work space", "--add-dir=/refs/-x"}));
  // An id that looks like an option must not reach the command line, where it could be read as
  // one. The run is then started fresh: --resume is left out along with the id.
  p.session_id = "--dangerously-skip-permissions";
  p.model.clear();
  p.add_dirs.clear();
  p.as_root = true;
  EXPECT_EQ(cp::claude_cli_args(p), (Args{"-p", "--output-format", "stream-json", "--verbose", "--permission-mode",
                                          "auto"}));
  // Only the mode is looked for, so the rest of the stage text may change freely.
  EXPECT_NE(cp::claude_first_stage(p).find("permission mode auto"), std::string::npos) << "the stage says why";
}

// Lines recorded from the real Claude Code (tests/fixtures/agents).
TEST(ClaudeEvents, RealRecordingsTellATurnFromAProviderError) {
  // provider_error is kept apart from the reply because an error result alone does not settle the
  // outcome: the refused tool ends in one and still has a reply, while the refused key must give
  // an empty reply.
  struct Case {
    std::string file;
    std::string reply;
    bool provider_error;
    std::vector<std::string> stages;
  } cases[] = {
      {"claude_edit_turn.jsonl", "I changed the word.", false, {"Claude: Bash...", "Streaming reply..."}},
      // Plan mode refused the command: an error result, yet a turn that completed with a reply.
      {"claude_plan_refused_tool.jsonl", "Suggestion: say \"new\".", false, {"Claude: Bash...", "Streaming reply..."}},
      // A refused key: retries, then a reply Claude Code made up and an error result.
      {"claude_refused_key.jsonl", "", true, {"Claude Code retrying the API request (attempt 1 of 1)..."}},
  };
  for (const auto& c : cases) {
    // A new state and Progress for each recording, so no reply, session or stage carries over from
    // the one before.
    cp::ClaudeEventState st;
    Progress progress;
    for (const auto& line : agent_recording_lines(c.file)) cp::read_claude_event_line(st, line, progress.callback());
    EXPECT_EQ(cp::claude_reply(st), c.reply) << c.file;
    EXPECT_EQ(st.provider_error, c.provider_error) << c.file;
    // The session id is expected even from the refused key, so a failed turn can still be tied to
    // its session.
    EXPECT_TRUE(st.session_id) << c.file;
    std::vector<std::string> stages;
    // Only the stage names are compared here; the partial texts are checked in the next test,
    // whose lines are written out in full.
    for (const auto& [stage, partial] : progress.calls) stages.push_back(stage);
    EXPECT_EQ(stages, c.stages) << c.file;
  }
  cp::ClaudeEventState refused;
  for (const auto& line : agent_recording_lines("claude_refused_key.jsonl")) cp::read_claude_event_line(refused, line, nullptr);
  EXPECT_EQ(refused.error, "Invalid API key · Fix external API key");
  EXPECT_FALSE(refused.usage) << "a made-up reply reports no usage";

  cp::ClaudeEventState edit;
  for (const auto& line : agent_recording_lines("claude_edit_turn.jsonl")) cp::read_claude_event_line(edit, line, nullptr);
  // Stops the test here if there is no usage, as the next line dereferences it. There, value_or(0)
  // turns an absent cost into a plain failure.
  ASSERT_TRUE(edit.usage);
  EXPECT_GT(edit.usage->cost_usd.value_or(0), 0.0);
}

TEST(ClaudeEvents, RecordedStreamGivesReplySessionUsageAndStages) {
  Progress progress;
  auto st = read_all(
      {
          R"({"type":"system","subtype":"init","session_id":"5b3c9a6e-1d2f-4e8a-9c7b-0a1b2c3d4e5f","model":"claude-sonnet-4-5"})",
          R"({"type":"assistant","message":{"model":"claude-sonnet-4-5","content":[{"type":"text","text":"Let me look"},{"type":"text","text":" at it."}],"usage":{"input_tokens":10,"cache_read_input_tokens":100,"output_tokens":5}}})",
          R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Edit","input":{}},{"type":"tool_use","input":{}}]}})",
          R"({"type":"assistant","message":{"content":[{"type":"text","text":"Done: fixed the sum."}]}})",
          R"({ not json at all)",
          R"({"type":"result","subtype":"success","is_error":false,"result":"Final reply.\n","total_cost_usd":0.0123,"modelUsage":{"claude-sonnet-4-5":{},"claude-haiku":{}},"usage":{"input_tokens":20,"cache_creation_input_tokens":30,"cache_read_input_tokens":200,"output_tokens":40}})",
      },
      &progress);
  // The result event replaces the streamed "Done: fixed the sum." and keeps its final line feed: a
  // result that is not blank is not trimmed.
  EXPECT_EQ(cp::claude_reply(st), "Final reply.\n");
  EXPECT_EQ(st.session_id, "5b3c9a6e-1d2f-4e8a-9c7b-0a1b2c3d4e5f");
  ASSERT_TRUE(st.usage);
  // Input counts fresh, cache-creation and cache-read tokens together: 20 + 30 + 200 = 250. The
  // result's usage replaces the one in the first assistant message; adding that message's 10 + 100
  // would give 360.
  EXPECT_EQ(st.usage->input_tokens, 250u);
  EXPECT_EQ(st.usage->output_tokens, 40u);
  EXPECT_EQ(st.usage->model, "claude-haiku");  // the first key in byte order
  EXPECT_EQ(st.usage->cost_usd, 0.0123);
  EXPECT_TRUE(st.plain_lines.empty());  // a broken JSON line is no plain line
  // Text blocks of one message are joined and reported once, and a later message replaces the text
  // instead of extending it. Each tool block reports by itself with the text so far, and one
  // without a name shows as "tool". The init, broken and result lines report nothing.
  EXPECT_EQ(progress.calls, (std::vector<P>{{"Streaming reply...", "Let me look at it."},
                                            {"Claude: Edit...", "Let me look at it."},
                                            {"Claude: tool...", "Let me look at it."},
                                            {"Streaming reply...", "Done: fixed the sum."}}));
}

TEST(ClaudeEvents, ReplyChoiceAndSessionRules) {
  struct Case {
    std::string name;
    // The strings behind an initializer_list are not owned by it. Here they live as long as the
    // cases array, so a row must not be kept beyond this test.
    std::initializer_list<std::string> lines;
    std::string reply;
    std::optional<std::string> session;
  } cases[] = {
      {"plain lines only, trimmed and cleaned", {"  first \x1b[1mline\x1b[0m ", "", "   ", "second"}, "first line\nsecond",
       std::nullopt},
      {"a blank result leaves the streamed text",
       {R"({"type":"content_block_delta","delta":{"text":"a"}})", R"({"type":"content_block_delta","delta":{"text":"b"}})",
        R"({"type":"result","result":"   "})"},
       "ab", std::nullopt},
      {"a number session_id hides a text sessionId",
       {R"({"type":"x","session_id":7,"sessionId":"s-text"})"}, "", std::nullopt},
      {"sessionId alone counts", {R"({"sessionId":" s-2 "})"}, "", "s-2"},
      {"an unsafe session id counts as none", {R"({"session_id":"s-1"})", R"({"session_id":"-bad id"})"}, "",
       std::nullopt},
      {"an error result is no reply",
       {R"({"type":"assistant","message":{"content":[{"type":"text","text":"partial"}]}})",
        R"({"type":"result","is_error":true,"result":" boom "})"},
       "partial", std::nullopt},
  };
  for (const auto& c : cases) {
    cp::ClaudeEventState st;
    for (const auto& l : c.lines) cp::read_claude_event_line(st, l, nullptr);
    // For plain output, each line loses its escape codes and outer spaces, blank lines are dropped
    // and the rest is joined with line feeds. An error result such as " boom " leaves the streamed
    // "partial" as the reply.
    EXPECT_EQ(cp::claude_reply(st), c.reply) << c.name;
    // A later unsafe id clears an earlier good one: after "s-1" and then "-bad id" there is no
    // session, rather than a stale one.
    EXPECT_EQ(st.session_id, c.session) << c.name;
  }
  auto err = read_all({R"({"type":"result","is_error":true,"result":" Please run /login "})"});
  EXPECT_EQ(err.error, "Please run /login");
  // Any one of the three texts is enough, and letter case does not matter. The words "logged in"
  // without "not" must not trigger a sign-in.
  EXPECT_TRUE(cp::claude_needs_sign_in("", err.error, ""));
  EXPECT_TRUE(cp::claude_needs_sign_in("You are Not Logged In.", "", ""));
  EXPECT_TRUE(cp::claude_needs_sign_in("", "", "error: not logged in"));
  EXPECT_FALSE(cp::claude_needs_sign_in("logged in as you", "", ""));
}

// GoogleTest builds a new fixture for each test, so the run counts and the project folder start
// fresh every time.
class ClaudeRun : public ::testing::Test {
 protected:
  FakeAgents agents;
  TempDir project;

  cp::ClaudeRunParams params() {
    cp::ClaudeRunParams p;
    p.exe = agents.program("claude").string();
    p.prompt = "question?";
    p.cwd = project.path();
    p.agent_mode = "auto";
    return p;
  }
};

TEST_F(ClaudeRun, OutcomeRules) {
  // Each character takes three bytes in UTF-8, so this is 3000 bytes. The limit counts characters:
  // 600 of them are 1800 bytes, where a cut at 600 bytes would leave only 200 characters.
  std::string chinese;
  for (int i = 0; i < 1000; ++i) chinese += "中";
  auto err_file = agents.fixture("err", chinese);
  struct Case {
    std::string name, scenario;
    bool ok;
    // The expected reply when ok is true, otherwise the expected error text.
    std::string text;
  } cases[] = {
      {"a reply wins over a non-zero exit", R"(out {"type":"result","result":"answer"})" "\nexit 3", true, "answer"},
      {"exit 0 with nothing", "exit 0", true, ""},
      {"exit 2 with nothing", "exit 2", false, "Claude CLI exited with code 2"},
      {"the error result's text", R"(out {"type":"result","is_error":true,"result":"rate limited"})" "\nerr x\nexit 1",
       false, "rate limited"},
      {"a provider error is never a reply, even with exit 0",
       "cat " + agent_recording("claude_refused_key.jsonl").string() + "\nexit 0", false,
       "Invalid API key · Fix external API key"},
      {"a turn whose tool plan mode refused keeps its reply",
       "cat " + agent_recording("claude_plan_refused_tool.jsonl").string() + "\nexit 1", true,
       "Suggestion: say \"new\"."},
      {"600 characters of the error output", "caterr " + err_file.string() + "\nexit 1", false,
       chinese.substr(0, 600 * 3)},
  };
  for (const auto& c : cases) {
    agents.scenario("claude", c.scenario);
    auto r = cp::exec_claude_cli_with_session(params(), state::new_cancel_flag(), nullptr);
    // Must be an ASSERT: the next line reads the reply or the error by the expected outcome, and
    // reading the side that is not there is undefined.
    ASSERT_EQ(r.has_value(), c.ok) << c.name << ": " << (r ? r->reply : r.error());
    EXPECT_EQ(c.ok ? r->reply : r.error(), c.text) << c.name;
  }
}

TEST_F(ClaudeRun, ThePromptGoesToStandardInputAndTheSessionComesBack) {
  agents.scenario("claude", "stdin\n" R"(out {"type":"system","session_id":"sess-9"})" "\n" R"(out {"type":"result","result":"ok"})");
  cp::ClaudeRunParams p = params();
  // The run resumes sess-8, but the program announces sess-9. The announced id has to win, or the
  // next turn would resume the wrong session.
  p.session_id = "sess-8";
  auto r = cp::exec_claude_cli_with_session(p, state::new_cancel_flag(), nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->session_id, "sess-9");
  EXPECT_EQ(agents.stdin_text("claude"), "question?");
  Args argv = agents.argv("claude");
  EXPECT_EQ(std::find(argv.begin(), argv.end(), "question?"), argv.end());  // never an argument
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--resume"), argv.end());
}

TEST_F(ClaudeRun, NotSignedInStartsTheBrowserSignInAndFailsWithTheNotice) {
  // Even with exit code 0: the reply itself says so.
  agents.scenario("claude", R"(out {"type":"result","result":"Invalid API key · Not logged in"})" "\nexit 0", 1);
  Progress progress;
  auto r = cp::exec_claude_cli_with_session(params(), state::new_cancel_flag(), progress.callback());
  ASSERT_FALSE(r);
  // The caller gets the notice itself and not the program's own "Not logged in" text, although
  // that came as a normal result.
  EXPECT_EQ(r.error(), std::string(cp::kClaudeSignInNotice));
  // The sign-in is a second start of the same program that may come after the call has returned,
  // so it is polled for about three seconds (300 waits of 10 ms). The check after the loop catches
  // a timeout.
  for (int i = 0; i < 300 && agents.runs("claude") < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(agents.runs("claude"), 2);
  EXPECT_EQ(agents.argv("claude", 2), (Args{"auth", "login", "--claudeai"}));
}

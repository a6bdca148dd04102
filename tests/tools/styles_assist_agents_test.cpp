// The writing-style assist job on the agent engines, through the real tools with the fake
// agent installed as claude, codex, gemini, agy and a custom template: each engine's
// stream reaching the job while it runs, its reply file, its failures, a stop in the
// middle of a stream with a grandchild left running, the time limit, the work folder gone
// on every way out and each call counted in the usage statistics.
#include "ai/style_prompt_runner.hpp"
#include "cli_providers/agent_run.hpp"
#include "fake_agents.hpp"
#include "styles/assist_job.hpp"
#include "styles_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace styles_test;
using namespace std::chrono_literals;
using testing_support::call_tool;
using testing_support::FakeAgents;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// A stopped job ends with this text on the claude, codex, gemini and custom engines; agy ends with
// kStyleStopped instead, so the stop test picks between the two by program name.
const std::string kStopped = "已手动停止 AI 生成。";
const std::string kStyleStopped = "已手动停止 AI 风格协助。";
// Both system texts are matched by their opening words only, so a change further on in the wording
// leaves these tests alone.
const std::string kSystemStart = "You are an expert mathematical exposition";  // the polish system text
const std::string kClarifySystemStart = "You are an insightful mathematical and academic writing editor";

// One scenario line that makes the fake agent print `event`. dump() without an indent stays on a
// single line, and a line break inside a text is escaped as \n, so an event can never split into
// two scenario lines.
std::string out(const Json& event) { return "out " + event.dump(); }

// The argument after `flag`, or nothing.
std::optional<std::string> after(const Lines& args, const std::string& flag) {
  // Takes the first occurrence of the flag. The end test comes before `it + 1` is formed, and a
  // flag that is the last argument counts as having no value.
  auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

// How one engine speaks: its stream of a reply in two pieces (the second after the test
// says go), and what its reply file holds.
struct Engine {
  // `provider` is the name in the settings and in the usage buckets, `program` the name the fake
  // agent is installed under, `label` what a finished job must show as providerUsed, and
  // `streaming_stage` the job's stage once the first piece has arrived.
  std::string provider, program, label, streaming_stage;
  // The lines that stream `first` and then, after `waitfor GO`, `rest`, ending the reply
  // first + "\n" + rest.
  std::function<std::string(const std::string& first, const std::string& rest, const std::string& go)> stream;
  // (flag, the argument after it) pairs the command line holds, and flags it must not.
  std::vector<std::pair<std::string, std::string>> args;
  // Compared with whole arguments, so a flag written as --flag=value would not be found here.
  Lines absent;
  // False for agy, whose prompt is read from the argument after -p; its stream therefore has no
  // `stdin` line either.
  bool prompt_on_stdin = true;
};

// One row per engine. Two things lean on its form: the host test takes row 0 for claude, and the
// stop tests cut a stream at "\nwaitfor ", so the first piece has to come before that line and the
// rest after it.
std::vector<Engine> engines() {
  // For the engines that print bare text. The two `out` lines give the line break between the
  // pieces by themselves, whereas the delta streams below must carry it at the head of the second
  // piece.
  auto plain = [](const std::string& first, const std::string& rest, const std::string& go) {
    return "stdin\nout " + first + "\nwaitfor " + go + "\nout " + rest + "\n";
  };
  // The flags in each row pin the read-only or restricted way the engine is started, and the
  // absent ones show that no earlier session is resumed and no wider access is asked for.
  return {
      {"claude_cli", "claude", "claude-cli · m-claude", "Streaming reply...",
       [](const std::string& first, const std::string& rest, const std::string& go) {
         // The deltas add up, and the closing result event repeats the whole reply along with the
         // tokens and the cost. A reader that appended the result to the deltas would give the
         // reply twice.
         return "stdin\n" + out({{"type", "system"}, {"session_id", "s-style"}}) + "\n" +
                out({{"type", "content_block_delta"}, {"delta", {{"text", first}}}}) + "\nwaitfor " + go + "\n" +
                out({{"type", "content_block_delta"}, {"delta", {{"text", "\n" + rest}}}}) + "\n" +
                out({{"type", "result"},
                     {"result", first + "\n" + rest},
                     {"total_cost_usd", 0.25},
                     {"usage", {{"input_tokens", 100}, {"cache_read_input_tokens", 0}, {"output_tokens", 20}}}}) + "\n";
       },
       {{"--permission-mode", "plan"}, {"--model", "m-claude"}, {"--output-format", "stream-json"}},
       {"--resume", "--add-dir"}},
      {"codex_cli", "codex", "codex-cli · m-codex", "Streaming reply...",
       [](const std::string& first, const std::string& rest, const std::string& go) {
         // These events carry the whole text so far, not an addition: the update holds `first`,
         // the completed item holds `first`, a line break and `rest`. The second has to replace
         // the first in the job.
         return "stdin\n" + out({{"type", "thread.started"}, {"thread_id", "t-style"}}) + "\n" +
                out({{"type", "item.updated"}, {"item", {{"type", "agent_message"}, {"text", first}}}}) +
                "\nwaitfor " + go + "\n" +
                out({{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", first + "\n" + rest}}}}) +
                "\n" + out({{"type", "turn.completed"}, {"usage", {{"input_tokens", 300}, {"output_tokens", 30}}}}) + "\n";
       },
       {{"-s", "read-only"}, {"-m", "m-codex"}},
       {"resume", "danger-full-access"}},
      {"gemini_cli", "gemini", "gemini-cli · m-gemini", "Streaming reply...", plain, {{"-m", "m-gemini"}}, {"--yolo"}},
      {"agy", "agy", "agy · m-agy", "AI 正在生成...",
       [](const std::string& first, const std::string& rest, const std::string& go) {
         // Only a step_update whose step_type is agent_response adds to the reply; the closing
         // result event here brings nothing but the usage.
         auto delta = [](const std::string& text) {
           return out({{"event", "step_update"}, {"step_update", {{"step_type", "agent_response"}, {"text_delta", text}}}});
         };
         return delta(first) + "\nwaitfor " + go + "\n" + delta("\n" + rest) + "\n" +
                out({{"event", "result"}, {"result", {{"usage", {{"prompt_tokens", 40}, {"completion_tokens", 4}}}}}}) + "\n";
       },
       {{"--mode", "accept-edits"}, {"--model", "m-agy"}, {"--effort", "medium"}},
       {"--conversation", "--add-dir"},
       false},
      {"custom_cli", "custom-agent", "custom-cli · m-custom", "Streaming reply...", plain, {{"--model", "m-custom"}}, {}},
  };
}

// Runs the real tools on a state of its own, with the fake agents as engines. Members are built in
// the order they stand in: env2 needs the path of tmp, and go needs agents, so neither may move
// above what it reads.
struct AssistOnAgents : ::testing::Test, HomeAndData {
  FakeAgents agents;
  TempDir tmp;  // the system's temporary folder, where the work folders go
  // TMPDIR leads the work folders into tmp, which is what lets tmp_empty() speak for them. The
  // OpenAI key is there to be printed by an agent in the masking tests.
  ScopedEnv env2{{{"TMPDIR", tmp.path().string()},
                  {"OPENAI_API_KEY", "sk-STYLE-secret-key"},
                  {"GEMINI_API_KEY", std::nullopt},
                  {"ANTHROPIC_API_KEY", std::nullopt},
                  {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}};
  state::SharedState st = testing_support::make_state(data.path());
  // A path beside a fixture file, not yet created. An agent held at `waitfor` goes on once a test
  // writes this file, so a test that needs the pause must start with the file absent.
  fs::path go = agents.fixture("go.ready", "").parent_path() / "go";

  // A test that ended early may leave an agent waiting for the go file. Writing it lets that agent
  // finish, and the wait keeps the job from running on while the members it uses are destroyed.
  void TearDown() override {
    write_file(go, "");
    wait_done();
  }
  // Writes the settings file anew, so nothing of an earlier call stays: a second use() without the
  // time limit drops the limit of the first. Each engine has a model name of its own, which makes
  // a mix-up show in the label or the arguments. `extra` is merged last and wins over the
  // defaults.
  void use(const std::string& provider, Json extra = Json::object()) {
    Json doc = agents.settings(provider, "--model {model}");
    doc.update(Json{{"claudeCliModel", "m-claude"},
                    {"codexCliModel", "m-codex"},
                    {"geminiCliModel", "m-gemini"},
                    {"agyModel", "m-agy"},
                    {"customCliModel", "m-custom"}});
    doc.update(extra);
    write_file(data / "ai_config.json", doc.dump());
  }
  // The default draft opens with a heading because the prompts take their title from it: "# My
  // Rules" in the polish prompt, "My Rules" in the clarify prompt.
  Json start(const std::string& mode, const std::string& draft = "# My Rules\nShort proofs.") {
    Json r = call_tool(st, "start_style_ai_assist", {{"mode", mode}, {"draft", draft}});
    EXPECT_EQ(r["structuredContent"]["started"], true) << r.dump();
    return r;
  }
  Json job() { return call_tool(st, "get_style_ai_assist_job")["structuredContent"]["job"]; }
  Json cancel() { return call_tool(st, "cancel_style_ai_assist")["structuredContent"]; }
  // Gives back the last job seen even when the limit has passed. The failed expectation is
  // recorded but does not stop the caller, which then goes on with a job that is still running.
  Json wait_done(std::chrono::seconds limit = 20s) {
    auto until = Clock::now() + limit;
    Json j = job();
    while (j["status"] == "running" && Clock::now() < until) {
      std::this_thread::sleep_for(2ms);
      j = job();
    }
    EXPECT_NE(j["status"], "running") << j.dump();
    return j;
  }
  // Polls the running job until `ready` holds of it.
  Json wait_running(const std::function<bool(const Json&)>& ready) {
    // Three things end the loop: `ready` holds, the job is over, or 20 seconds have gone. Only the
    // second is reported below, so after a timeout with the job still running it is the caller's
    // own checks that must notice.
    auto until = Clock::now() + 20s;
    Json j = job();
    while (j["status"] == "running" && !ready(j) && Clock::now() < until) {
      std::this_thread::sleep_for(2ms);
      j = job();
    }
    EXPECT_EQ(j["status"], "running") << j.dump();
    return j;
  }
  // Without a bucket for the provider the result is a null Json. Its members read as null, so a
  // comparison with a number fails as an ordinary expectation.
  Json bucket(const std::string& provider) {
    // Kept in a local because the loop refers into it; looping straight over the call's result
    // would leave the range pointing into a destroyed temporary.
    const Json stats = call_tool(st, "get_ai_usage_stats");
    for (const Json& b : stats["structuredContent"]["buckets"])
      if (b["provider"] == provider) return b;
    return Json();
  }
  // Covers the work folders of all runs so far, as each of them is made directly below tmp.
  bool tmp_empty() { return fs::is_empty(tmp.path()); }
};

}  // namespace

// Each engine runs twice, once per mode, and is held halfway by the go file so that the running
// job can be looked at before the reply is complete. The usage figures at the end are thus sums of
// two runs.
TEST_F(AssistOnAgents, EveryEngineStreamsIntoTheJobReadOnlyInAFolderOfItsOwnAndIsCounted) {
  // `first` and `rest` joined by a line break are what the agent says, `reply` what the job must
  // store. For clarify the break falls between two JSON members, and the stored form is compact,
  // with the keys sorted and an empty "why" added.
  struct Mode {
    std::string mode, first, rest, reply, system_start;
    bool streams;
  } modes[] = {
      {"polish", "# Guide", "- Short proofs.", "# Guide\n- Short proofs.", kSystemStart, true},
      {"clarify", R"({"intro":"Two things",)", R"("questions":[{"question":"Tone?","options":["formal"]}]})",
       R"({"intro":"Two things","questions":[{"options":["formal"],"question":"Tone?","why":""}]})", kClarifySystemStart,
       false},
  };
  for (const Engine& e : engines()) {
    use(e.provider);
    for (const Mode& m : modes) {
      SCOPED_TRACE(e.program + " " + m.mode);
      // The previous round left the file behind. With it in place the agent would run straight
      // through `waitfor`, and the half-finished state could pass unseen.
      fs::remove(go);
      agents.scenario(e.program, e.stream(m.first, m.rest, go.string()));
      // Runs are numbered from 1 for each program. Reading the count before the start gives the
      // number under which this run's folder, arguments and input are found.
      const int run = agents.runs(e.program) + 1;
      start(m.mode);
      // Waits for the stage and not for the text, since a clarify job shows no text while it runs.
      Json running = wait_running([&](const Json& j) { return j["stage"] == e.streaming_stage; });
      EXPECT_EQ(running["streamText"], m.streams ? m.first : "") << "the polish streams, the questions do not";
      // Lets the agent past `waitfor`; without this the job would not finish.
      write_file(go, "");
      Json done = wait_done();
      ASSERT_EQ(done["status"], "done") << done.dump();
      EXPECT_EQ(done["replyText"], m.reply);
      EXPECT_EQ(done["providerUsed"], e.label);
      EXPECT_EQ(done["streamText"], "");

      // The agent ran read-only in a private folder of the temporary folder, now gone.
      fs::path cwd = agents.cwd(e.program, run);
      EXPECT_EQ(cwd.parent_path(), tmp.path());
      EXPECT_TRUE(cwd.filename().string().starts_with(".assist_tmp_style_assist_")) << cwd;
      EXPECT_FALSE(fs::exists(cwd));
      EXPECT_TRUE(tmp_empty());
      Lines argv = agents.argv(e.program, run);
      // A flag missing from the command line gives nothing, which differs from any expected value.
      for (const auto& [flag, value] : e.args) EXPECT_EQ(after(argv, flag), value) << flag;
      for (const std::string& flag : e.absent) EXPECT_EQ(std::count(argv.begin(), argv.end(), flag), 0) << flag;
      // The system text, a blank line, the request.
      std::string prompt = e.prompt_on_stdin ? agents.stdin_text(e.program, run).value_or("") : after(argv, "-p").value_or("");
      // A prompt that was not found has become an empty string, so it fails here and does not
      // throw.
      EXPECT_TRUE(prompt.starts_with(m.system_start)) << prompt.substr(0, 80);
      // The polish prompt keeps the heading mark in the title and the clarify prompt drops it. The
      // two leading line breaks are the blank line between system text and request.
      EXPECT_NE(prompt.find(m.mode == "polish" ? "\n\nTARGET DOCUMENT TITLE: `# My Rules`" : "\n\nSTYLE TITLE: My Rules"),
                std::string::npos);
    }
    // One polish and one clarify run, both good.
    Json b = bucket(e.provider);
    EXPECT_EQ(b["calls"], 2) << e.provider << b.dump();
    EXPECT_EQ(b["callsOk"], 2) << e.provider;
  }
  // The tokens the agents reported: a fresh session's totals are the call's own.
  EXPECT_EQ(bucket("claude_cli")["inputTokens"], 200);
  // Two runs at 0.25 each; these values are exact in binary, so a plain comparison holds.
  EXPECT_EQ(bucket("claude_cli")["costUsd"], 0.5);
  // 30 output tokens in each of the two turn.completed events.
  EXPECT_EQ(bucket("codex_cli")["outputTokens"], 60);
  // Reported as prompt_tokens, 40 for each run, and counted as input tokens.
  EXPECT_EQ(bucket("agy")["inputTokens"], 80);
  // Bare text carries no usage, so the two calls are counted but their tokens stay at zero.
  EXPECT_EQ(bucket("gemini_cli")["inputTokens"], 0);
}

// agy differs from the other engines in three ways tried here: a reply file in its folder beats
// the stream, an exit code other than zero does not spoil a reply it has given, and the result
// event may replace what was streamed.
TEST_F(AssistOnAgents, AgyRunsWithItsOwnArgumentsReplyFileAndExitRule) {
  use("agy", {{"agyEffort", "low"}});
  auto delta = [](const std::string& text) {
    return out({{"event", "step_update"}, {"step_update", {{"step_type", "agent_response"}, {"text_delta", text}}}});
  };
  // Lies outside the work folder. If the link were followed, this content would turn up as the
  // reply.
  const fs::path outside = agents.fixture("secret.md", "# Not the reply\n");
  // `reply_or_error` is compared with replyText when the status is "done" and with error
  // otherwise. In the quota case the same detail comes by an event and by the error output and is
  // shown once, and of the two error lines only the first, "ERROR: one", is added.
  struct Case {
    std::string name, scenario, status, reply_or_error;
  } cases[] = {
      {"the reply file wins over the stream", delta("streamed") + "\nwrite style_output.md # From the file\n",
       "done", "# From the file"},
      {"a reply file that is a link is not followed", delta("# Streamed") + "\nlink style_output.md " + outside.string() + "\n",
       "done", "# Streamed"},
      {"a streamed reply with exit 1 is a success", delta("# Streamed") + "\nexit 1\n", "done", "# Streamed"},
      {"a result's empty response replaces the stream", delta("# Streamed") + "\n" +
                                                            out({{"event", "result"}, {"result", {{"response", ""}}}}),
       "error", "AI 返回了空内容，请重试。"},
      {"another event's response is not the reply", out({{"event", "other"}, {"response", "# Not it"}}) + "\n" + delta("# It"),
       "done", "# It"},
      {"a delta of another step type is not the reply",
       out({{"event", "step_update"}, {"step_update", {{"step_type", "planner"}, {"text_delta", "# Plan"}}}}) + "\n" + delta("# It"),
       "done", "# It"},
      {"no reply and exit 1: the detail once", out({{"error", "quota exceeded"}}) + "\nerr quota exceeded\nout ERROR: one\nout error: two\nexit 1",
       "error", "quota exceeded\nERROR: one"},
      {"no reply, no detail", "exit 7", "error", "agy exited with code 7"},
      {"exit 0 with nothing", "exit 0", "error", "AI 返回了空内容，请重试。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agents.scenario("agy", c.scenario);
    const int run = agents.runs("agy") + 1;
    start("polish");
    Json done = wait_done();
    EXPECT_EQ(done["status"], c.status) << done.dump();
    EXPECT_EQ(done[c.status == "done" ? "replyText" : "error"], c.reply_or_error);
    Lines argv = agents.argv("agy", run);
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--disable-slash-commands"), 1);
    // The recorded arguments begin after the program name, so the front one is the first real
    // argument.
    EXPECT_EQ(argv.front(), "--mode");
    EXPECT_TRUE(tmp_empty());
  }
  // Every run that gave a reply counts (an empty one not as good); the two failed runs do not.
  EXPECT_EQ(bucket("agy")["calls"], 7);
  // Nine cases ran. The quota case and exit 7 are not counted, which leaves seven; the empty
  // response and the silent exit 0 are among those but not good, which leaves five.
  EXPECT_EQ(bucket("agy")["callsOk"], 5);
}

// The work folder is gone when the job ends, so the prompt file cannot be read from here. The
// agent copies it to its error output and fails, and the job's error then carries the file's text
// out.
TEST_F(AssistOnAgents, ALongPromptReachesAgyThroughItsPromptFileInTheWorkFolder) {
  use("agy");
  // The agent shows what it found at the path the instruction names, then fails.
  agents.scenario("agy", "caterr .twv_ai_tmp/prompt.md\nexit 2");
  // The draft alone is 5007 characters, enough to send the prompt through a file; the short
  // default draft goes after -p itself.
  start("polish", "# Long\n" + std::string(5000, 'x'));
  Json done = wait_done();
  ASSERT_EQ(done["status"], "error");
  EXPECT_TRUE(done["error"].get<std::string>().starts_with(kSystemStart)) << done["error"];
  Lines argv = agents.argv("agy", 1);
  // What follows -p is now an instruction that names the file, relative to the agent's working
  // folder.
  EXPECT_NE(after(argv, "-p").value_or("").find(".twv_ai_tmp/prompt.md"), std::string::npos);
  EXPECT_TRUE(tmp_empty());
}

TEST_F(AssistOnAgents, CodexsLastMessageFileIsTheReply) {
  use("codex_cli");
  // Two different replies, one in the stream and one in the file named by -o, so that the result
  // shows which of them won.
  agents.scenario("codex", out({{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", "streamed"}}}}) +
                               "\nlastmsg # From the last message\n");
  start("polish");
  Json done = wait_done();
  EXPECT_EQ(done["replyText"], "# From the last message");
  // The file named after -o lay in the work folder.
  EXPECT_EQ(fs::path(after(agents.argv("codex"), "-o").value_or("")).parent_path(), fs::path(agents.cwd("codex")));
}

TEST_F(AssistOnAgents, AFailedRunShowsTheEnginesOwnTextAndCountsNothing) {
  // The custom engine's message names the program by its full path, so the expected text has to be
  // built from it.
  const std::string custom = agents.program("custom-agent").string();
  // The engine's own words come first, from an event or the error output, and the exit code is
  // named only when there are none. The notice about YOLO mode is not the cause of a failure and
  // is left out, so "quota" stands alone.
  struct Case {
    std::string provider, program, scenario, error;
  } cases[] = {
      {"claude_cli", "claude", "err boom\nexit 1", "boom"},
      {"claude_cli", "claude", "exit 2", "Claude CLI exited with code 2"},
      {"codex_cli", "codex", out({{"type", "turn.failed"}, {"error", {{"message", "model overloaded"}}}}) + "\nexit 1",
       "model overloaded"},
      {"codex_cli", "codex", "exit 3", "Codex CLI exited with code 3"},
      {"gemini_cli", "gemini", "err YOLO mode is enabled. All tool calls will be automatically approved.\nerr quota\nexit 1",
       "quota"},
      {"custom_cli", "custom-agent", "exit 4", "Custom CLI `" + custom + "` exited with code 4"},
      // A key the agent saw in its environment never reaches the job.
      {"custom_cli", "custom-agent", "err refused sk-STYLE-secret-key\nexit 1", "refused \u2022\u2022\u2022\u2022"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    use(c.provider);
    agents.scenario(c.program, c.scenario);
    start("clarify");
    Json done = wait_done();
    EXPECT_EQ(done["status"], "error");
    EXPECT_EQ(done["stage"], "Failed");
    EXPECT_EQ(done["error"], c.error);
    EXPECT_EQ(done["providerUsed"], "");
    EXPECT_TRUE(tmp_empty());
  }
  // Seven failed runs over four engines and not one call: a run that gave no reply and ended in
  // failure is not counted.
  EXPECT_EQ(call_tool(st, "get_ai_usage_stats")["structuredContent"]["totals"]["calls"], 0);
}

// Each engine is stopped after it has begun to answer. The agent, and the process it started, must
// both be gone by the time the job says it is over, and the work folder with them.
TEST_F(AssistOnAgents, AStopMidStreamEndsTheAgentAndWhatItLeftAtOnceAndCountsTheCall) {
  for (const Engine& e : engines()) {
    SCOPED_TRACE(e.program);
    use(e.provider);
    // The first piece of the reply, a grandchild holding the output open, and no end.
    std::string stream = e.stream("# Half a guide", "never", "/nonexistent");
    // Everything from `waitfor` on is cut away, so neither "never" nor the path is used. What
    // remains is the first piece, and then the agent sleeps for 30 seconds with no closing event.
    agents.scenario(e.program, stream.substr(0, stream.find("\nwaitfor ")) + "\ngrandchild\nsleep 30\n");
    const int run = agents.runs(e.program) + 1;
    start("polish");
    // The stop must come after the first piece has reached the job, since that is what makes the
    // call count.
    wait_running([&](const Json& j) { return j["streamText"] == "# Half a guide"; });
    std::optional<int> grandchild;
    // The grandchild starts after the first piece is printed, so its number may not be there yet;
    // up to 500 tries 5 ms apart allow it about 2.5 seconds.
    for (int i = 0; i < 500 && !grandchild; ++i, std::this_thread::sleep_for(5ms)) grandchild = agents.grandchild_pid(e.program, run);
    ASSERT_TRUE(grandchild);

    auto stop_at = Clock::now();
    // The cancel returns while the job may still be winding down; only the stage tells of it, and
    // the end is awaited separately.
    EXPECT_EQ(cancel()["job"]["stage"], "Stopping...");
    Json done = wait_done();
    auto took = Clock::now() - stop_at;
    EXPECT_EQ(done["status"], "error");
    EXPECT_EQ(done["error"], e.program == "agy" ? kStyleStopped : kStopped);
    EXPECT_EQ(done["streamText"], "");
    // A stop that waited for the agent's next line would end with its 30 s sleep; the bound
    // leaves room for a loaded machine (the quarter-second target is a figure, not timed here).
    EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after the stop";
    EXPECT_FALSE(testing_support::process_alive_now(*agents.pid(e.program, run)));
    EXPECT_FALSE(testing_support::process_alive_now(*grandchild)) << "the grandchild outlived the stop";
    EXPECT_TRUE(tmp_empty());
    // It was answering: the call counts, not as a good one, without tokens.
    Json b = bucket(e.provider);
    // Each engine has a bucket of its own and ran once, so the count does not grow from round to
    // round.
    EXPECT_EQ(b["calls"], 1) << b.dump();
    EXPECT_EQ(b["callsOk"], 0);
    EXPECT_EQ(b["inputTokens"], 0);
  }
}

TEST_F(AssistOnAgents, AStopBeforeTheAgentSaidAnythingCountsNothing) {
  use("gemini_cli");
  // The pause before "late" gives the cancel time to arrive while the agent is still silent. Had
  // the first line come before it, the call would count as in the test above.
  agents.scenario("gemini", "sleep 0.3\nout late\nsleep 30");
  start("polish");
  cancel();
  Json done = wait_done();
  EXPECT_EQ(done["error"], kStopped);
  EXPECT_TRUE(tmp_empty());
  EXPECT_EQ(call_tool(st, "get_ai_usage_stats")["structuredContent"]["totals"]["calls"], 0);
}

// First the way from the setting to the run is followed without waiting, then a real run is cut
// off by a short limit handed in directly.
TEST_F(AssistOnAgents, TheSettingsTimeLimitHoldsForTheJobsAgentRuns) {
  use("claude_cli", {{"agentTimeLimitMinutes", 7}});
  agents.scenario("claude", "exit 0");
  start("polish");
  // The limit travels with the job's cancel flag, so it can be read there at once and nobody has
  // to wait seven minutes.
  EXPECT_EQ((*st->style_cancel.get())->run_time_limit, std::chrono::minutes(7));
  wait_done();

  // A run past its limit ends like a stopped one, with what it left behind.
  use("custom_cli");
  // The 30 second sleep far outlasts the limit, so only the limit can end this run in time.
  agents.scenario("custom-agent", "out # Started\ngrandchild\nsleep 30");
  const auto limit = 600ms;
  // Goes past the dispatcher, because the limit is a parameter of the handler and the setting
  // counts in minutes. The prompt runner is the real one.
  Json r = styles::handle_start_style_ai_assist(st, {{"draft", "d"}}, &ai::run_style_synthesis_prompt, limit);
  ASSERT_EQ(r["structuredContent"]["started"], true);
  Json done = wait_done();
  EXPECT_EQ(done["status"], "error");
  EXPECT_EQ(done["error"], cli_providers::time_limit_text(limit));
  std::optional<int> grandchild = agents.grandchild_pid("custom-agent");
  ASSERT_TRUE(grandchild);
  EXPECT_FALSE(testing_support::process_alive_now(*grandchild));
  EXPECT_TRUE(tmp_empty());
}

TEST_F(AssistOnAgents, AKeyTheAgentPrintsIsMaskedInTheStreamAndTheReply) {
  use("gemini_cli");
  // The key goes to the agent's ordinary output, and the pause holds the job where only the
  // streamed text exists.
  agents.scenario("gemini", "out # Key sk-STYLE-secret-key\nwaitfor " + go.string() + "\nout done");
  start("polish");
  // Waits for any text at all. Waiting for the masked text would let an unmasked one pass by
  // unseen until the timeout.
  Json running = wait_running([](const Json& j) { return !j["streamText"].get<std::string>().empty(); });
  EXPECT_EQ(running["streamText"], "# Key \u2022\u2022\u2022\u2022");
  write_file(go, "");
  EXPECT_EQ(wait_done()["replyText"], "# Key \u2022\u2022\u2022\u2022\ndone");
}

#ifdef OSTRI_TEST_HTTP
// The road through the test host's own process: a polish streamed over HTTP polls, and a
// stop that ends the agent and its grandchild.
TEST_F(AssistOnAgents, ThroughTheHost) {
  // The settings are written before the host starts on the same data folder. Its job is not the
  // one in `st`, so it is polled through `tool`.
  use("claude_cli");
  // Row 0 is claude, matching the provider and the scenario used here.
  std::string stream = engines()[0].stream("# Host half", "rest", go.string());
  agents.scenario("claude", stream.substr(0, stream.find("\nwaitfor ")) + "\ngrandchild\nsleep 30\n");
  HostTools tool(data.path());
  ASSERT_GT(tool.host.port(), 0);
  EXPECT_EQ(tool("start_style_ai_assist", {{"draft", "d"}})["structuredContent"]["started"], true);
  Json j = tool.poll_style_job([](const Json& job) { return job["streamText"] == "# Host half"; });
  ASSERT_EQ(j["streamText"], "# Host half") << j.dump();
  std::optional<int> grandchild;
  for (int i = 0; i < 500 && !grandchild; ++i, std::this_thread::sleep_for(5ms)) grandchild = agents.grandchild_pid("claude");
  ASSERT_TRUE(grandchild);
  // The status and the processes are looked at only after a further poll, since the cancel itself
  // does not wait for the end.
  tool("cancel_style_ai_assist");
  j = tool.poll_style_job();
  EXPECT_EQ(j["status"], "error");
  EXPECT_EQ(j["error"], kStopped);
  EXPECT_FALSE(testing_support::process_alive_now(*grandchild));
  EXPECT_TRUE(tmp_empty());
}
#endif

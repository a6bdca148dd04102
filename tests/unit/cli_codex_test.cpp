// Codex CLI: its arguments, its event stream from recorded lines, and runs through the fake
// agent (last-message file, exit rules, the two automatic second runs, stop).
#include "cli_providers/codex_cli.hpp"
#include "cli_providers/codex_models.hpp"
#include "core/paths.hpp"
#include "fake_agents.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace testing_support;
using namespace std::chrono_literals;
namespace cp = cli_providers;
using Args = std::vector<std::string>;

namespace {

// Collects (stage, partial reply) pairs in the order they are reported. Repeated stages are kept,
// because the tests also check how often a stage is reported.
struct Progress {
  std::vector<std::pair<std::string, std::string>> calls;
  // The lambda writes through a pointer to this object, so the Progress has to outlive each run or
  // reader that was given the callback.
  cp::ProgressCallback callback() {
    return [this](const std::string& stage, const std::string& partial) { calls.emplace_back(stage, partial); };
  }
};
using P = std::pair<std::string, std::string>;

// Base values shared by the argument tests and the CodexRun fixture. The work folder lies inside
// the run's own folder, and the last-message file is expected there. The bare "codex" path only
// suits tests that build arguments; run_params() replaces it before anything is started.
cp::CodexRunParams params(const fs::path& work) {
  cp::CodexRunParams p;
  p.codex_path = "codex";
  p.prompt = "prompt";
  p.cwd = work;
  p.work_dir = work / ".twv_ai_tmp";
  return p;
}

}  // namespace

TEST(CodexArgs, FollowTheResumeSandboxModelAndImageRules) {
  TempDir dir;
  // Built with path_key, as the image arguments below are, so that the expected text and the real
  // argument spell the path the same way.
  std::string last = state::path_key(dir / ".twv_ai_tmp" / "codex_last_msg.txt");
  std::vector<fs::path> images;
  // Eight paths, of which the second is never written to disk. This lets the resumed case test the
  // skipping of absent files and the limit on images together.
  for (int i = 1; i <= 8; ++i) images.push_back(i == 2 ? dir / "missing.png" : write_file(dir / ("s" + std::to_string(i) + ".png"), "png"));
  // Takes the number used in the file name, counting from 1: image(3) is images[2], the file
  // s3.png.
  auto image = [&](int i) { return "--image=" + state::path_key(images[i - 1]); };

  // The author's config.toml always applies: never --ignore-user-config. Read-only is
  // Codex's own read-only sandbox, which already reads the whole disk.
  struct Case {
    std::string name;
    // Changes only what the case is about; the loop applies it to new base values, so nothing
    // carries over between cases.
    std::function<void(cp::CodexRunParams&)> set;
    Args args;
  } cases[] = {
      {"fresh, read-only",
       [](auto&) {},
       {"exec", "--json", "--skip-git-repo-check", "-c", "approval_policy=\"never\"", "-s", "read-only", "-o", last, "-"}},
      {"full access, blank resume id, extra folders, model",
       [](auto& p) {
         p.read_only = false;
         // A blank resume id means a new thread, so "resume" is absent and the approval and
         // sandbox options are present.
         p.resume_id = "   ";
         // The blank entry is dropped and each other folder becomes one --add-dir= argument,
         // placed after the model and before the closing '-'.
         p.add_dirs = {"/ws", "  ", "/refs/-notes"};
         p.model = "  gpt-5-codex ";
       },
       {"exec", "--json", "--skip-git-repo-check", "-c", "approval_policy=\"never\"", "-s", "danger-full-access", "-o",
        last, "-m", "gpt-5-codex", "--add-dir=/ws", "--add-dir=/refs/-notes", "-"}},
      {"a new thread with a screenshot: the image is one argument, so '-' stays the prompt",
       [&](auto& p) { p.images = {images[0]}; },
       {"exec", "--json", "--skip-git-repo-check", "-c", "approval_policy=\"never\"", "-s", "read-only", "-o", last,
        image(1), "-"}},
      {"resumed: no approval, sandbox or extra folder",
       [&](auto& p) {
         p.resume_id = "  019a-thread  ";
         p.add_dirs = {"/ws"};
         p.model = "   ";
         // Of the eight paths, number 2 does not exist and is skipped. The first five that exist
         // are passed, 1, 3, 4, 5 and 6, and 7 and 8 are left out. The absent file does not use up
         // one of the five places.
         p.images = images;
       },
       {"exec", "resume", "--json", "--skip-git-repo-check", "-o", last, image(1), image(3), image(4), image(5),
        image(6), "019a-thread", "-"}},
      {"an unsafe resume id counts as absent",
       [](auto& p) { p.resume_id = "--sandbox-bypass"; },
       {"exec", "--json", "--skip-git-repo-check", "-c", "approval_policy=\"never\"", "-s", "read-only", "-o", last, "-"}},
  };
  for (const auto& c : cases) {
    cp::CodexRunParams p = params(dir.path());
    c.set(p);
    EXPECT_EQ(cp::codex_cli_args(p), c.args) << c.name;
  }
}

// Lines recorded from the real Codex CLI (tests/fixtures/agents).
TEST(CodexEvents, RealRecordingsGiveTheReplyThreadUsageErrorsAndStages) {
  struct Case {
    std::string file;
    std::string reply, error;
    // Empty when the recording must yield no usage at all, which differs from a usage of zero
    // tokens.
    std::optional<uint64_t> input_tokens;
    std::vector<std::string> stages;
  } cases[] = {
      {"codex_edit_turn.jsonl", "I changed the word.", "", 240,
       {"Codex working...", "Codex running command...", "Codex running command...", "Streaming reply..."}},
      // A resumed thread's turn.completed is the thread's running total: the two requests
      // of the first turn and the one of this turn, 120 input tokens each.
      {"codex_resumed_turn.jsonl", "Second answer.", "", 360, {"Codex working...", "Streaming reply..."}},
      {"codex_refused_key.jsonl", "", "unexpected status 401 Unauthorized: Incorrect API key provided: sk-te***est.",
       std::nullopt,
       {"Codex working...", "Codex reconnecting (attempt 1 of 2)...", "Codex reconnecting (attempt 2 of 2)..."}},
      {"codex_model_missing.jsonl", "", "The model `mock-codex-model` does not exist or you do not have access to it.",
       std::nullopt, {"Codex working..."}},
  };
  for (const auto& c : cases) {
    cp::CodexEventState st;
    Progress progress;
    for (const auto& line : agent_recording_lines(c.file)) cp::read_codex_event_line(st, line, progress.callback());
    EXPECT_EQ(st.reply, c.reply) << c.file;
    EXPECT_TRUE(st.thread_id) << c.file;
    // The expected error is only a part of the recorded one, so it is searched for. Cases with an
    // empty error text leave the state's error unchecked.
    if (!c.error.empty()) {
      EXPECT_NE(st.error.find(c.error), std::string::npos) << c.file << ": " << st.error;
    }
    // Turns the optional usage into an optional count, so one comparison covers both a wrong
    // number and a usage that should or should not be there.
    EXPECT_EQ(st.usage ? std::optional<uint64_t>(st.usage->input_tokens) : std::nullopt, c.input_tokens) << c.file;
    std::vector<std::string> stages;
    for (const auto& [stage, partial] : progress.calls) stages.push_back(stage);
    EXPECT_EQ(stages, c.stages) << c.file;
  }
}

TEST(CodexEvents, ReconnectNoticesBecomeStagesWithTheAttemptAndTheLimit) {
  struct Case {
    std::string message;
    // No value means that the message is not a reconnect notice. Both numbers are needed: "12/20"
    // gives attempt 12 of 20, while "1/" and "soon" give nothing.
    std::optional<std::string> stage;
  } cases[] = {
      {"Reconnecting... 1/5 (stream disconnected before completion)", "Codex reconnecting (attempt 1 of 5)..."},
      {"Reconnecting... 12/20", "Codex reconnecting (attempt 12 of 20)..."},
      {"Reconnecting... soon", std::nullopt},
      {"Reconnecting... 1/", std::nullopt},
      {"unexpected status 401 Unauthorized", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cp::codex_reconnect_stage(c.message), c.stage) << c.message;
}

TEST(CodexEvents, RecordedLinesSetTheReplyThreadErrorUsageAndStages) {
  const std::string lines[] = {
      R"({"type":"thread.started","thread_id":"0199a213-81c0-7800-8aa1-bbab2a035a53"})",
      R"({"type":"turn.started"})",
      "plain text that is not an event",
      R"(["array"])",
      R"({"type":"item.started","item":{"id":"item_0","type":"reasoning","text":"**Planning**"}})",
      R"({"type":"item.started","item":{"id":"item_1","type":"command_execution","command":"bash -lc ls","status":"in_progress"}})",
      R"(   {"type":"item.completed","item":{"id":"item_2","type":"agent_message","text":"First answer."}})",
      R"({"type":"item.updated","item":{"id":"item_3","type":"agent_message","text":"   "}})",
      R"({"type":"item.completed","item":{"id":"item_4","type":"file_change","changes":[{"path":"main.tex","kind":"update"}]}})",
      R"({"type":"item.started","item":{"id":"item_5","type":"web_search","query":"x"}})",
      R"({"type":"item.started","item":{"id":"item_6","type":""}})",
      R"({"type":"item.completed","item":{"id":"item_7","type":"error","message":" item failed "}})",
      R"({"type":"item.completed","item":{"id":"item_8","type":"agent_message","text":"Final answer."}})",
      R"({"type":"turn.completed","usage":{"input_tokens":1200,"cached_input_tokens":1000,"output_tokens":80}})",
      R"({"type":"turn.completed","usage":{"input_tokens":0,"output_tokens":0}})",
      R"({"type":"item.completed","item":{"id":"item_9","type":"error","message":"second item error"}})",
      R"({"type":"error","message":" stream error "})",
      R"({"type":"turn.failed","error":{"message":" turn failed "}})",
      R"({"type":"thread.started","thread_id":42,"threadId":"ignored"})",
  };
  cp::CodexEventState st;
  // Set before reading, because the events below name no model; the usage takes its model from
  // here.
  st.model = "gpt-5";
  Progress progress;
  for (const auto& l : lines) cp::read_codex_event_line(st, l, progress.callback());
  // The blank update of item_3 does not erase "First answer."; only the later message with real
  // text replaces it.
  EXPECT_EQ(st.reply, "Final answer.");
  // The last line has a number as thread_id. It neither replaces the id already known nor lets the
  // threadId beside it count.
  EXPECT_EQ(st.thread_id, "0199a213-81c0-7800-8aa1-bbab2a035a53");
  // The errors arrive as "item failed", "second item error", "stream error" and "turn failed". An
  // item error does not replace an earlier error, but the failed turn has the last word. The text
  // is trimmed.
  EXPECT_EQ(st.error, "turn failed");
  ASSERT_TRUE(st.usage);
  // The second turn.completed holds only zeros and must not wipe the real counts. The 1000 cached
  // tokens are already part of the 1200, so they are reported separately and not added.
  EXPECT_EQ(st.usage->input_tokens, 1200u);
  EXPECT_EQ(st.usage->cache_read_tokens, 1000u);
  EXPECT_EQ(st.usage->model, "gpt-5");
  // Reports carry the reply known at that moment, so it is empty until item_2. An unknown item
  // type is shown with its underscore as a space, and an empty type reports nothing. The error
  // items are silent here because a reply already exists.
  EXPECT_EQ(progress.calls, (std::vector<P>{{"Codex thinking...", ""},
                                            {"Codex running command...", ""},
                                            {"Streaming reply...", "First answer."},
                                            {"Codex editing files...", "First answer."},
                                            {"Codex: web search...", "First answer."},
                                            {"Streaming reply...", "Final answer."}}));
}

TEST(CodexEvents, AnErrorItemReportsOnlyWhileThereIsNoReplyAndKeepsTheFirstError) {
  cp::CodexEventState st;
  Progress progress;
  cp::read_codex_event_line(st, R"({"type":"item.completed","item":{"type":"error","message":"first"}})", progress.callback());
  cp::read_codex_event_line(st, R"({"type":"item.completed","item":{"type":"error","message":"second"}})", progress.callback());
  EXPECT_EQ(st.error, "first");
  // The second error does not change the stored text, yet it is still reported, since there is no
  // reply to show.
  EXPECT_EQ(progress.calls, (std::vector<P>{{"Codex working...", ""}, {"Codex working...", ""}}));
  // threadId counts only when there is no thread_id member; an unsafe id counts as none.
  cp::read_codex_event_line(st, R"({"type":"thread.started","threadId":" t-1 "})", nullptr);
  EXPECT_EQ(st.thread_id, "t-1");
  // A text id that is unsafe clears the known "t-1", unlike the number in the test above, which
  // leaves the known id alone.
  cp::read_codex_event_line(st, R"({"type":"thread.started","thread_id":"-x --danger"})", nullptr);
  EXPECT_EQ(st.thread_id, std::nullopt);
}

// A reply is replaced whole as it grows; a receiver that keeps it takes only the bytes past
// those it was told it already has, and must end each report showing the reply exactly.
TEST(CodexEvents, AReceiverKeepingTheReplyTakesOnlyWhatChanged) {
  // The doubled backslash puts a JSON escape into the line, which the reader decodes to a two-byte
  // character. The third text therefore grows by three bytes: a space and those two.
  const std::string texts[] = {"Hello", "Hello, world", "Hello, world \\u00e9", "Help", "", "Help me", "X", "Xy"};
  std::string kept_text;
  std::vector<size_t> taken;  // bytes copied at each report
  // The third argument says how many leading bytes of the new reply the receiver already holds. It
  // cuts its copy to that length and appends the rest.
  auto receiver = cp::ProgressCallback::taking_changes([&](const std::string&, const std::string& partial, size_t kept) {
    if (partial.empty()) return;
    // A larger count would make resize() pad the copy with zero bytes instead of cutting it.
    ASSERT_LE(kept, kept_text.size());
    kept_text.resize(kept);
    kept_text.append(partial, kept);
    taken.push_back(partial.size() - kept);
    EXPECT_EQ(kept_text, partial);
  });
  cp::CodexEventState st;
  st.lines_valid_utf8 = true;
  for (const std::string& t : texts)
    cp::read_codex_event_line(st, R"({"type":"item.updated","item":{"type":"agent_message","text":")" + t + "\"}}",
                              receiver);
  // An event without reply text still reports, with the reply unchanged, so nothing is copied.
  // This is the final 0 in the list below.
  cp::read_codex_event_line(st, R"({"type":"item.started","item":{"type":"reasoning"}})", receiver);
  EXPECT_EQ(kept_text, "Xy");
  // Growing: only the new end; changed or shorter: from the first byte that differs.
  EXPECT_EQ(taken, (std::vector<size_t>{5, 7, 3, 1, 3, 1, 1, 0}));
}

TEST(CodexRetry, ARejectedModelIsReadFromTheServicesOwnTexts) {
  // Matching ignores letter case and also accepts the bare error codes. "does not exist" alone is
  // not enough, even when the sentence has a file called model.tex: a wrong match would start a
  // second run for an unrelated failure.
  struct Case {
    std::string text;
    bool rejected;
  } cases[] = {
      {"The model `gpt-x` does not exist or you do not have access to it.", true},  // what the service says
      {"unexpected status 404 Not Found: The model `gpt-x` Does Not Exist", true},
      {"MODEL_NOT_FOUND: gpt-x", true},
      {"model_not_in_accessible_catalog", true},
      {"The model is Not Supported When Using Codex with a ChatGPT account", true},
      {"error: unexpected argument '--ignore-user-config' found", false},
      {"the file main.tex does not exist", false},
      {"the file model.tex does not exist", false},
      {"已手动停止 AI 生成。", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cp::codex_model_was_rejected(c.text), c.rejected) << c.text;
}

// Each test gets its own fake programs, project and Codex home, so the models cache on the
// developer's machine plays no part.
class CodexRun : public ::testing::Test {
 protected:
  FakeAgents agents;
  TempDir project;
  TempDir home;
  // Must stay declared after home, because members are initialised in the order of declaration and
  // this one is built from it.
  fs::path codex_home = home / ".codex";

  // Starts from the shared base values and points them at the fake program. The prompt ends with a
  // line feed on purpose, so a test can see that it arrives byte for byte.
  cp::CodexRunParams run_params() {
    cp::CodexRunParams p = params(project.path());
    p.codex_path = agents.program("codex").string();
    p.prompt = "the whole prompt\n";
    return p;
  }
  // Writes the models cache that the model choice reads, replacing an earlier one. It has to be
  // called before the run it is meant for; a test that skips it runs without a cache.
  void catalog(std::string_view models_json) { write_file(codex_home / "models_cache.json", models_json); }
};

TEST_F(CodexRun, TheLastMessageFileWinsAndThePromptGoesToStandardInput) {
  agents.scenario("codex",
                  "stdin\n"
                  R"(out {"type":"thread.started","thread_id":"th-1"})" "\n"
                  R"(out {"type":"item.completed","item":{"type":"agent_message","text":"from events"}})" "\n"
                  "lastmsg from the file\n"
                  "exit 0");
  auto r = cp::exec_codex_cli_with_session(run_params(), "", codex_home, state::new_cancel_flag(), nullptr);
  ASSERT_TRUE(r) << r.error();
  // The events carry a different reply, so this shows which source wins. The thread id still comes
  // from the events, as the file holds only the message.
  EXPECT_EQ(r->reply, "from the file");
  EXPECT_EQ(r->session_id, "th-1");
  EXPECT_EQ(agents.stdin_text("codex"), "the whole prompt\n");
  EXPECT_EQ(agents.cwd("codex"), project.path().string());
  EXPECT_FALSE(fs::exists(project / ".twv_ai_tmp" / "codex_last_msg.txt"));  // removed after reading
}

TEST_F(CodexRun, ExitRules) {
  // Nothing but colour codes and a line feed. Once cleaned it is blank, so the error has to fall
  // back to the exit code instead of showing an empty text.
  auto colours = agents.fixture("colours", "\x1b[31m\x1b[0m\n");
  // Longer than the limit of 600 characters, so the cut shows in the result.
  std::string long_error(700, 'E');
  struct Case {
    std::string name, scenario;
    bool ok;
    // The reply if the run should succeed, the error text if not.
    std::string text;
  } cases[] = {
      {"a blank last message is ignored",
       R"(out {"type":"item.completed","item":{"type":"agent_message","text":"events reply"}})" "\nlastmsg   \nexit 0",
       true, "events reply"},
      {"a non-zero exit with a reply succeeds",
       R"(out {"type":"item.completed","item":{"type":"agent_message","text":"partial"}})" "\nexit 1", true,
       "partial"},
      {"exit 0 without anything is an empty reply", "exit 0", true, ""},
      {"the events' error wins, cut to 600", R"(out {"type":"error","message":")" + long_error + "\"}\nerr other\nexit 1",
       false, std::string(600, 'E')},
      {"escape codes alone give the exit text", "caterr " + colours.string() + "\nexit 3", false,
       "Codex CLI exited with code 3"},
  };
  for (const auto& c : cases) {
    agents.scenario("codex", c.scenario);
    auto r = cp::exec_codex_cli_once(run_params(), state::new_cancel_flag(), nullptr);
    // Ends the test on a wrong outcome before the next line reads a reply or an error that does
    // not exist.
    ASSERT_EQ(r.has_value(), c.ok) << c.name << ": " << (r ? r->reply : r.error());
    EXPECT_EQ(c.ok ? r->reply : r.error(), c.text) << c.name;
  }
  // A last-message file ending with a line feed is returned with it.
  agents.scenario("codex", "lastmsgcat " + agents.fixture("nl", "line\n").string() + "\nexit 0");
  auto r = cp::exec_codex_cli_once(run_params(), state::new_cancel_flag(), nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reply, "line\n");
}

TEST_F(CodexRun, AResumedRunKeepsItsThreadUnlessCodexAnnouncesAnother) {
  agents.scenario("codex", R"(out {"type":"item.completed","item":{"type":"agent_message","text":"ok"}})");
  cp::CodexRunParams p = run_params();
  // The scenario announces no thread, so the result must fall back to this id. It is trimmed both
  // in the result and on the command line.
  p.resume_id = "  th-old ";
  auto r = cp::exec_codex_cli_once(p, state::new_cancel_flag(), nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->session_id, "th-old");
  Args argv = agents.argv("codex");
  // The recorded arguments do not include the program name: argv[0] is "exec". The thread id comes
  // last but one because the '-' for standard input closes the list.
  EXPECT_EQ(argv[1], "resume");
  EXPECT_EQ(argv[argv.size() - 2], "th-old");
}

TEST_F(CodexRun, ARejectedModelSwitchesToTheNextCatalogModelOnce) {
  // The catalog has the rejected model in lower case, while the run asks for "GPT-5.1". The two
  // must count as the same model, or the retry would pick gpt-5.1 again by its priority of 1.
  catalog(R"({"models":[{"slug":"gpt-5.1","priority":1},{"slug":"gpt-5.1-mini","priority":2}]})");
  agents.scenario("codex", R"(out {"type":"turn.failed","error":{"message":"The model `GPT-5.1` does not exist or you do not have access to it."}})" "\nexit 1", 1);
  agents.scenario("codex", "lastmsg switched\nexit 0", 2);
  Progress progress;
  auto r = cp::exec_codex_cli_with_session(run_params(), "GPT-5.1", codex_home, state::new_cancel_flag(),
                                           progress.callback());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reply, "switched");
  ASSERT_EQ(agents.runs("codex"), 2);
  Args second = agents.argv("codex", 2);
  auto m = std::find(second.begin(), second.end(), "-m");
  // Guards the line below, which reads the argument after "-m" and would run past the end if the
  // option were absent.
  ASSERT_NE(m, second.end());
  EXPECT_EQ(*(m + 1), "gpt-5.1-mini");
  // The switch is announced with an empty partial reply, as the failed run produced no text. It is
  // searched for because other stages may be reported around it.
  EXPECT_NE(std::find(progress.calls.begin(), progress.calls.end(),
                      P{"Codex 当前模型不可用，自动切换为 gpt-5.1-mini 重试中...", ""}),
            progress.calls.end());

  // With no other model in the catalog the first error stands and nothing runs again.
  catalog(R"({"models":[{"slug":"gpt-5.1"}]})");
  // Run numbers go on counting within a test: the two runs above make this the third.
  agents.scenario("codex", R"(out {"type":"error","message":"model_not_found"})" "\nexit 1", 3);
  auto alone = cp::exec_codex_cli_with_session(run_params(), "gpt-5.1", codex_home, state::new_cancel_flag(), nullptr);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), "model_not_found");
  // Still three, so there was no rerun. The program was not asked for its own catalog either,
  // since that would have counted as a run, as in the next test.
  EXPECT_EQ(agents.runs("codex"), 3);
}

TEST_F(CodexRun, WithoutACacheTheFallbackModelComesFromTheProgramsOwnCatalog) {
  // Run 1 fails on the model; run 2 is the program asked for its catalog; run 3 the rerun.
  agents.scenario("codex", R"(out {"type":"error","message":"The model `gpt-old` does not exist or you do not have access to it."})" "\nexit 1", 1);
  // The rejected model has the better priority here, so the choice must leave it out before it
  // takes the next one.
  agents.scenario("codex", R"(out {"models":[{"slug":"gpt-old","priority":1},{"slug":"gpt-bundled","priority":2}]})", 2);
  agents.scenario("codex", "lastmsg from the bundled model\nexit 0", 3);
  auto r = cp::exec_codex_cli_with_session(run_params(), "gpt-old", codex_home, state::new_cancel_flag(), nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reply, "from the bundled model");
  ASSERT_EQ(agents.runs("codex"), 3);
  // Run 2 has to be the catalog query. If it were the retry, the reply could still look right
  // while the fallback came from somewhere else.
  EXPECT_EQ(agents.argv("codex", 2), cp::codex_bundled_catalog_args());
  Args third = agents.argv("codex", 3);
  auto m = std::find(third.begin(), third.end(), "-m");
  ASSERT_NE(m, third.end());
  EXPECT_EQ(*(m + 1), "gpt-bundled");
}

TEST_F(CodexRun, TheEffectiveModelComesFromTheCatalogWhenNoneIsAsked) {
  // Neither entry has a priority, so the first one listed is used. A model name of spaces counts
  // as none asked for.
  catalog(R"({"models":[{"slug":"gpt-6"},{"slug":"gpt-6-mini"}]})");
  agents.scenario("codex", "exit 0");
  ASSERT_TRUE(cp::exec_codex_cli_with_session(run_params(), "  ", codex_home, state::new_cancel_flag(), nullptr));
  Args argv = agents.argv("codex");
  auto m = std::find(argv.begin(), argv.end(), "-m");
  ASSERT_NE(m, argv.end());
  EXPECT_EQ(*(m + 1), "gpt-6");
}

TEST_F(CodexRun, AStopWhileCodexIsSilentEndsTheRun) {
  agents.scenario("codex", "sleep 30");
  // The flag is shared: the thread below captures its own copy of the handle, and both refer to
  // the same value.
  cp::CancelFlag cancel = state::new_cancel_flag();
  // The stop comes once Codex is running and silent (a loaded machine can take a while to start it).
  std::thread stopper([this, cancel] {
    // Bounds the wait, so the thread ends and can be joined even if the program never starts.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (agents.runs("codex") < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // Gives the program time to get from being counted as started to its silent sleep.
    std::this_thread::sleep_for(200ms);
    cancel->store(true);
  });
  auto r = cp::exec_codex_cli_with_session(run_params(), "", codex_home, cancel, nullptr);
  // Join before the assertions: a failed ASSERT leaves the function at once, and destroying a
  // thread that is still joinable ends the whole test program.
  stopper.join();
  ASSERT_FALSE(r);
  // This is the text the retry test lists as no model rejection, so a stop does not lead to a
  // switch of model.
  EXPECT_EQ(r.error(), "已手动停止 AI 生成。");
  EXPECT_EQ(agents.runs("codex"), 1);  // a stop is never run again
}

TEST_F(CodexRun, TheWorkFolderMustNotBeALink) {
  TempDir elsewhere;
  // Has the name of the last-message file, so a run that followed the link would overwrite or
  // remove it.
  write_file(elsewhere / "codex_last_msg.txt", "someone else's file");
  fs::create_directory_symlink(elsewhere.path(), project / ".twv_ai_tmp");
  auto r = cp::exec_codex_cli_once(run_params(), state::new_cancel_flag(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(elsewhere / "codex_last_msg.txt"), "someone else's file");
  // The refusal comes before the program is started, so it gets no chance to write through the
  // link.
  EXPECT_EQ(agents.runs("codex"), 0);
}

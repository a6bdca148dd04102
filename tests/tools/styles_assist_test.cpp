// The writing-style assist job: through the dispatcher against the loopback stand-in of
// an OpenAI-compatible service (start, busy, poll, cancel, the replies of both modes), the
// prompt runner on its own, and the job with a scripted runner (its work folder, progress
// and the cancel flag it is given).
#include "ai/style_prompt_runner.hpp"
#include "provider_mock.hpp"
#include "styles/assist_job.hpp"
#include "styles_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

using namespace styles_test;
using testing_support::call_tool;
using testing_support::ProviderMock;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::without_proxies;
using testing_support::write_file;

namespace {

// The answer to a draft that is missing, blank or not a string.
const char* kEmptyDraft = "请先在下方编辑框写下你的写作风格想法或初步准则（哪怕只有几句话），再让 AI 提问澄清或润色。";

// The least a chat completion needs, with `content` as the message. The doubled braces make
// "choices" an array of one object. It holds no usage, so a test about tokens adds that itself,
// and dump() escapes line breaks in the content.
std::string openai_reply(const std::string& content) {
  return Json{{"id", "chatcmpl-1"},
              {"object", "chat.completion"},
              {"model", "gpt-4o"},
              {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}},
                            {"finish_reason", "stop"}}}}}
      .dump();
}

// Jobs run through the real dispatcher while the mock plays the web service. env2 reads the path
// of tmp and so has to stand below it.
struct Assist : ::testing::Test, HomeAndData {
  ProviderMock mock;
  TempDir tmp;  // the system's temporary folder while the jobs run
  ScopedEnv env2{without_proxies({{"OPENAI_API_KEY", "sk-MOCK-style-key"},
                                  {"GEMINI_API_KEY", std::nullopt},
                                  {"ANTHROPIC_API_KEY", std::nullopt},
                                  {"TMPDIR", tmp.path().string()},
                                  // No keyring is reachable: the key comes from the environment.
                                  {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                  {"XDG_RUNTIME_DIR", std::nullopt}})};
  state::SharedState st = testing_support::make_state(data.path());

  void SetUp() override {
    // Points the provider at the mock; the key is not part of the settings and comes from the
    // environment above. A test that needs another provider overwrites this file.
    write_file(data / "ai_config.json",
               Json{{"provider", "openai"}, {"openaiBaseUrl", mock.base() + "/v1"}, {"openaiModel", "gpt-4o"}}.dump());
  }
  void TearDown() override {
    // Must come before the wait: a reply still held back by the mock would keep the job running
    // until the wait gives up.
    mock.release();
    wait_done();
  }

  // Passes the arguments on unchecked, so that tests can send incomplete or wrongly typed ones.
  Json start(const Json& args) { return call_tool(st, "start_style_ai_assist", args); }
  Json job() { return call_tool(st, "get_style_ai_assist_job")["structuredContent"]["job"]; }
  // Makes no check of its own. After 15 seconds it returns the job as it stands, and a status of
  // "running" then fails the caller's comparison.
  Json wait_done() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    Json j = job();
    while (j["status"] == "running" && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      j = job();
    }
    return j;
  }
  // Throws when the mock has no valid JSON body to show, which ends the test with an error.
  Json sent_body() { return Json::parse(mock.seen().body); }
  // The prompt the service received: the system message, then the user message's text.
  std::pair<std::string, std::string> sent_prompts() {
    // The two messages differ in form: the system content is a plain string, the user content an
    // array of parts whose first one holds the text.
    Json body = sent_body();
    EXPECT_EQ(body["messages"].size(), 2u) << body.dump();
    return {body["messages"][0].value("content", ""), body["messages"][1]["content"][0].value("text", "")};
  }
};

// Follows one polish job from the start answer through its end to the request the service got. The
// draft, hint and reply carry spaces or a fence on purpose, to show what is trimmed on the way in
// and on the way out.
TEST_F(Assist, PolishRunsOnTheWebProviderAndStoresTheUnfencedGuide) {
  mock.body = openai_reply("```markdown\n# Clean Title\n- Rule 1\n```\n");
  // The first question has an empty answer, the second a real one. The prompt must still give the
  // second its number 2.
  Json answer = start({{"mode", "polish"}, {"draft", "  # My Rules\nshort proofs  "}, {"hint", " be terse "},
                       {"qaPairs", {{{"question", "Q"}, {"answer", ""}}, {{"question", "Length?"}, {"answer", "Short"}}}}});
  // A single key means that the answer holds the structured content and no isError.
  ASSERT_EQ(answer.size(), 1u) << answer.dump();
  const Json& sc = answer["structuredContent"];
  EXPECT_EQ(sc["started"], true);
  EXPECT_EQ(sc["mode"], "polish");
  EXPECT_EQ(sc["job"]["status"], "running");
  EXPECT_EQ(sc["job"]["stage"], "AI 正在结合你的想法润色写作风格规范...");
  EXPECT_EQ(sc["job"]["summaryShort"], "polish");
  EXPECT_EQ(sc["job"]["threadId"], "__style_learn__");
  // Digits, then six lowercase hex digits; the whole string has to match, so nothing may follow.
  EXPECT_TRUE(std::regex_match(sc["job"]["id"].get<std::string>(), std::regex("style_assist_[0-9]+_[0-9a-f]{6}")));

  Json done = wait_done();
  EXPECT_EQ(done["status"], "done") << done.dump();
  EXPECT_EQ(done["stage"], "已完成润色 ✓");
  // The fence, its language word and the line break at the end are gone, while the break inside
  // the guide stays.
  EXPECT_EQ(done["replyText"], "# Clean Title\n- Rule 1");
  EXPECT_EQ(done["providerUsed"], "openai");
  EXPECT_EQ(done["summaryShort"], "polish");
  EXPECT_EQ(done["streamText"], "");
  // Shows that the finished job is the one the start answer described.
  EXPECT_EQ(done["id"], sc["job"]["id"]);
  EXPECT_GE(done["finishedAt"].get<double>(), done["startedAt"].get<double>());

  auto [system, user] = sent_prompts();
  // The length stands for the whole system text: a change in its wording that alters the number of
  // bytes fails here and needs a new number.
  EXPECT_EQ(system.size(), 1105u);
  // rfind with position 0 can only match at the very start, so this is a test for a prefix.
  EXPECT_EQ(user.rfind("TARGET DOCUMENT TITLE: `# My Rules`\n", 0), 0u) << user;
  EXPECT_NE(user.find("\n2. 问题：Length?\n   作者回答：Short\n"), std::string::npos);
  EXPECT_NE(user.find("SUPPLEMENT:\nbe terse\n"), std::string::npos);

  // The job wrote nothing into the library, and its work folder is gone.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_FALSE(fs::exists(lib() / "index.json"));
  // Names each stray entry in the failure message, where a check for emptiness would only say that
  // there is one. The library folder itself has to exist, or the iterator throws.
  for (const auto& e : fs::directory_iterator(lib())) ADD_FAILURE() << e.path();
}

TEST_F(Assist, ClarifyStoresTheQuestionsAsCompactJson) {
  // The JSON stands between other text and has no "why"; the job must pick it out and store it
  // complete.
  mock.body = openai_reply("Here:\n{\"intro\":\"好\",\"questions\":[{\"question\":\"Q?\",\"options\":[\"a\"]}]}\nbye");
  // The mode is accepted with spaces and in capitals. The title is trimmed too and is used in
  // place of one taken from the draft.
  Json answer = start({{"mode", " CLARIFY "}, {"draft", "notes"}, {"title", " Given "}});
  EXPECT_EQ(answer["structuredContent"]["mode"], "clarify");
  EXPECT_EQ(answer["structuredContent"]["job"]["stage"], "AI 正在审阅草稿并梳理需要澄清的细节...");
  Json done = wait_done();
  EXPECT_EQ(done["status"], "done");
  EXPECT_EQ(done["stage"], "已生成澄清问题 ✓");
  EXPECT_EQ(done["summaryShort"], "clarify");
  EXPECT_EQ(done["replyText"], R"({"intro":"好","questions":[{"options":["a"],"question":"Q?","why":""}]})");
  auto [system, user] = sent_prompts();
  // Pins the clarify system text by its size in bytes, as the polish test does for its own.
  EXPECT_EQ(system.size(), 1262u);
  EXPECT_EQ(user.rfind("STYLE TITLE: Given\n", 0), 0u) << user;
}

TEST_F(Assist, BusyWhileRunningAndCancelOnlyChangesTheStage) {
  // Holds the request open until release(), so the job is surely still running during the checks
  // and no timing is involved.
  mock.stall_before_headers = true;
  mock.body = openai_reply("# Guide");
  ASSERT_EQ(start({{"draft", "d"}})["structuredContent"]["started"], true);
  // The blank draft gets the busy answer too and not the one about an empty draft: a running job
  // is looked for first.
  for (const Json& args : {Json{{"draft", "other"}}, Json{{"draft", "  "}}}) {
    Json busy = start(args);
    ASSERT_EQ(busy.size(), 1u) << busy.dump();  // no isError
    EXPECT_EQ(busy["structuredContent"]["started"], false);
    EXPECT_EQ(busy["structuredContent"]["busy"], true);
    EXPECT_EQ(busy["structuredContent"]["error"], "AI 正在处理当前风格草稿，请稍候或先点击停止。");
    EXPECT_EQ(busy["structuredContent"]["job"]["status"], "running");
  }
  // A second cancel changes nothing and gives the same answer as the first.
  for (int i = 0; i < 2; ++i) {
    Json cancel = call_tool(st, "cancel_style_ai_assist");
    EXPECT_EQ(cancel["structuredContent"]["cancelling"], true);
    EXPECT_EQ(cancel["structuredContent"]["job"]["status"], "running");
    EXPECT_EQ(cancel["structuredContent"]["job"]["stage"], "Stopping...");
  }
  // The slot holds an optional with a pointer to the flag, hence the two steps to reach it. The
  // flag is set even though a web request does not heed it.
  EXPECT_TRUE((*st->style_cancel.get())->load());
  // A web request is not stopped: it runs to its end and the job finishes as usual.
  mock.release();
  Json done = wait_done();
  EXPECT_EQ(done["status"], "done");
  EXPECT_EQ(done["replyText"], "# Guide");

  // The next start puts a new, unset flag in place.
  mock.stall_before_headers = false;
  // The stall is switched off first so that this job can end without a release, and the flag is
  // read straight after the start.
  start({{"draft", "again"}});
  EXPECT_FALSE((*st->style_cancel.get())->load());
}

TEST_F(Assist, FailuresEndTheJobInError) {
  // The setups build on each other, as nothing is put back in between: status 500 stays set in the
  // mock for the third case. That case fails for want of a key, which the environment leaves out,
  // so the mock's reply plays no part.
  struct Case {
    std::function<void()> setup;
    std::string error;
  } cases[] = {
      {[&] { mock.body = openai_reply(" \n\t "); }, "AI 返回了空内容，请重试。"},
      {[&] {
         mock.status = 500;
         mock.body = R"({"error":{"message":"boom"}})";
       },
       R"(HTTP 500 Internal Server Error: {"error":{"message":"boom"}})"},
      {[&] { write_file(data / "ai_config.json", Json{{"provider", "anthropic"}}.dump()); },
       "Please enter your Anthropic API Key in AI Settings."},
  };
  for (const auto& c : cases) {
    c.setup();
    start({{"mode", "clarify"}, {"draft", "d"}});
    Json done = wait_done();
    EXPECT_EQ(done["status"], "error");
    EXPECT_EQ(done["stage"], "Failed");
    EXPECT_EQ(done["error"], c.error);
    // No provider is named for a failed job, even where the service did answer.
    EXPECT_EQ(done["providerUsed"], "");
    EXPECT_EQ(done["replyText"], "");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

TEST_F(Assist, AnEmptyDraftAndACancelBeforeAnyJobChangeNothing) {
  // Compared as a whole, so a field added to the job must be added here as well. An idle job has a
  // null id and zero times, and it already carries the fixed thread id.
  Json idle = job();
  EXPECT_EQ(idle, (Json{{"id", nullptr}, {"threadId", "__style_learn__"}, {"status", "idle"}, {"stage", ""},
                        {"providerUsed", ""}, {"changedFiles", Json::array()}, {"compileOk", nullptr}, {"summaryShort", ""},
                        {"replyText", ""}, {"streamText", ""}, {"error", ""}, {"startedAt", 0.0},
                        {"finishedAt", 0.0}}));
  // A cancel with no job still answers "cancelling", with the idle job beside it.
  EXPECT_EQ(call_tool(st, "cancel_style_ai_assist"),
            (Json{{"structuredContent", {{"cancelling", true}, {"job", idle}}}}));
  // No draft at all, one of white space only, and one that is a number: the three are refused
  // alike.
  for (const Json& args : {Json::object(), Json{{"draft", " \n "}}, Json{{"draft", 5}}}) {
    EXPECT_EQ(start(args), (Json{{"isError", true}, {"structuredContent", {{"started", false}, {"error", kEmptyDraft}}}}));
  }
  EXPECT_EQ(job(), idle);
  // Neither the cancel nor the refused starts have put a flag in place; only a job that really
  // starts does so.
  EXPECT_FALSE(st->style_cancel.get().has_value());
}

TEST_F(Assist, EveryCallTheProviderAnsweredCountsInTheUsageStatistics) {
  Json reply = Json::parse(openai_reply("# Guide"));
  // Only this first reply reports tokens. The second has no usage, so the input total stays at 90
  // while the calls go up to 2.
  reply["usage"] = {{"prompt_tokens", 90}, {"completion_tokens", 10}};
  mock.body = reply.dump();
  start({{"mode", "polish"}, {"draft", "rules"}});
  EXPECT_EQ(wait_done()["status"], "done");
  // An empty reply is a failed job, but the provider answered: it counts, not as ok.
  Json empty = Json::parse(openai_reply("  "));
  mock.body = empty.dump();
  start({{"mode", "clarify"}, {"draft", "rules"}});
  EXPECT_EQ(wait_done()["status"], "error");
  Json stats = call_tool(st, "get_ai_usage_stats")["structuredContent"];
  // Both modes use the same provider and share one bucket.
  ASSERT_EQ(stats["buckets"].size(), 1u) << stats.dump();
  EXPECT_EQ(stats["buckets"][0]["provider"], "openai");
  EXPECT_EQ(stats["totals"]["calls"], 2);
  EXPECT_EQ(stats["totals"]["callsOk"], 1);
  EXPECT_EQ(stats["totals"]["inputTokens"], 90);
}

// The runner on its own: the engine comes from the settings of the moment.
TEST_F(Assist, RunnerReportsOneStageForAWebProviderAndMakesNoFolder) {
  mock.body = openai_reply("\n  reply text \n");
  std::vector<std::pair<std::string, std::string>> reports;
  // Keeps each report as a pair of stage and partial text, so the comparison below covers their
  // number and order too.
  styles::StyleProgress progress = [&](const std::string& s, const std::string& p) { reports.emplace_back(s, p); };
  // Only named here, never created, so that its absence afterwards shows the runner did not make
  // it.
  const fs::path work = tmp / "work";
  auto run = ai::run_style_synthesis_prompt(data.path(), "USER", "SYS", work, state::new_cancel_flag(), progress).result;
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->reply, "reply text");
  EXPECT_EQ(run->label, "openai");
  // A single report with an empty partial text: a web reply arrives in one piece.
  EXPECT_EQ(reports, (decltype(reports){{"Synthesizing Markdown style guide via openai...", ""}}));
  EXPECT_EQ(sent_prompts(), std::make_pair(std::string("SYS"), std::string("USER")));
  EXPECT_FALSE(fs::exists(work));

  // The settings file is read again on each call, so rewriting it is enough to switch the engine.
  // With no key the run fails before it reports a stage.
  write_file(data / "ai_config.json", Json{{"provider", "gemini"}}.dump());
  reports.clear();
  auto none = ai::run_style_synthesis_prompt(data.path(), "U", "S", work, nullptr, progress).result;
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Please enter your Google Gemini API Key in AI Settings.");
  EXPECT_TRUE(reports.empty());
  EXPECT_FALSE(fs::exists(work));
}

// The job with a runner of the test's own: what it is handed and how its reports land.
TEST_F(Assist, ScriptedRunnerSeesAPrivateWorkFolderProgressAndTheCancelFlag) {
  struct Seen {
    fs::path work;
    bool existed = false;
    unsigned mode = 0;
    state::CancelFlag cancel;
  };
  // Held by shared pointers that the runner copies. The job calls the runner while the test goes
  // on, and a failed ASSERT can end the test body first, so locals captured by reference could be
  // gone.
  auto seen = std::make_shared<Seen>();
  auto release = std::make_shared<std::atomic<bool>>(false);
  styles::StylePromptRunner runner = [seen, release](const fs::path&, const std::string&, const std::string&,
                                                     const fs::path& work, const state::CancelFlag& cancel,
                                                     const styles::StyleProgress& progress) {
    // These fields are filled before progress() is called, and the test reads them only after it
    // has seen the stage reported there, so they are complete by then.
    seen->work = work;
    seen->existed = fs::is_directory(work);
    seen->mode = static_cast<unsigned>(fs::status(work).permissions());
    seen->cancel = cancel;
    // Gives the job a folder that is not empty to remove.
    write_file(work / "agent-output.txt", "left behind");
    // Must come before the waiting loop: the reported stage is the test's sign that the runner has
    // been reached.
    progress("AI 正在生成...", "partial text");
    while (!release->load() && !cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Either flag can end the loop, and this tells the two apart: a cancel becomes a failed run, a
    // release a finished one.
    if (cancel->load()) return styles::StyleRun{state::Result<styles::StyleRunReply>::fail("已手动停止 AI 风格协助。")};
    return styles::StyleRun{state::Result<styles::StyleRunReply>::ok({"# Done", "custom-cli"})};
  };

  // The runner reports the same partial text in all three rows; for clarify the job must keep it
  // back and show none.
  struct Case {
    const char* mode;
    bool cancel;
    const char* stream_while_running;
    const char* status;
  } cases[] = {{"polish", false, "partial text", "done"},
               {"clarify", false, "", "done"},
               {"polish", true, "partial text", "error"}};
  for (const auto& c : cases) {
    // Still true from the row before; without the reset the runner would return at once and the
    // running job could not be looked at.
    release->store(false);
    Json answer = styles::handle_start_style_ai_assist(st, {{"mode", c.mode}, {"draft", "d"}}, runner);
    ASSERT_EQ(answer["structuredContent"]["started"], true);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (job()["stage"] != "AI 正在生成..." && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Json running = job();
    EXPECT_EQ(running["status"], "running");
    EXPECT_EQ(running["streamText"], c.stream_while_running) << c.mode;
    EXPECT_EQ(seen->work.parent_path(), tmp.path());
    EXPECT_TRUE(seen->existed);
    // The mask keeps the nine permission bits, and 0700 among them means access for the owner
    // alone.
    EXPECT_EQ(seen->mode & 0777, 0700u);
    // Compares addresses: the runner must hold the very flag that the cancel tool sets, because a
    // copy would never see the stop.
    EXPECT_EQ(seen->cancel.get(), st->style_cancel.get()->get());
    if (c.cancel) call_tool(st, "cancel_style_ai_assist");
    else release->store(true);
    Json done = wait_done();
    EXPECT_EQ(done["status"], c.status) << c.mode;
    // Holds for the finished and the cancelled rows alike, with the file the runner wrote still
    // inside.
    EXPECT_FALSE(fs::exists(seen->work));
    if (c.cancel) EXPECT_EQ(done["error"], "已手动停止 AI 风格协助。");
    else EXPECT_EQ(done["providerUsed"], "custom-cli");
  }
}

// A runner that throws (an engine's fault, say) ends the job in error, its folder gone
// with whatever the agent had left in it, and the next job can start.
TEST_F(Assist, ARunnerThatThrowsEndsTheJobAndLeavesNoFolder) {
  // The return type has to be spelled out: a body that only throws would be deduced as void and
  // not fit the runner's type.
  styles::StylePromptRunner runner = [](const fs::path&, const std::string&, const std::string&, const fs::path& work,
                                        const state::CancelFlag&, const styles::StyleProgress&) -> styles::StyleRun {
    write_file(work / "partial.md", "left behind");
    throw std::runtime_error("engine broke");
  };
  ASSERT_EQ(styles::handle_start_style_ai_assist(st, {{"draft", "d"}}, runner)["structuredContent"]["started"], true);
  Json done = wait_done();
  EXPECT_EQ(done["status"], "error");
  // The job's error is the text of the exception, unchanged.
  EXPECT_EQ(done["error"], "engine broke");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  // The next job uses the normal runner and the mock, and its reply shows that the failed one did
  // not leave the job marked as busy.
  mock.body = openai_reply("# Next");
  start({{"draft", "again"}});
  EXPECT_EQ(wait_done()["replyText"], "# Next");
}

#ifdef OSTRI_TEST_HTTP
// The whole road through the test host: a style saved and synced into this test's home
// folder, then an assist job started and polled over HTTP.
TEST_F(Assist, ThroughTheHost) {
  // Fenced with the short word `md` here, which has to be removed just like `markdown`.
  mock.body = openai_reply("```md\n# Host Guide\n```");
  HostTools tool(data.path());
  ASSERT_GT(tool.host.port(), 0);
  // Saved as active, which is what brings the style into the rule file in the home folder. The id
  // comes from the name, "Host Style" giving "host-style".
  Json saved = tool("save_writing_style", {{"name", "Host Style"}, {"content", "# Host Style\nrule"}, {"active", true}});
  EXPECT_EQ(saved["structuredContent"]["profile"]["id"], "host-style");
  EXPECT_NE(testing_support::read_file(claude_md()).find("### Host Style (`host-style.md`)"), std::string::npos);

  EXPECT_EQ(tool("start_style_ai_assist", {{"draft", "d"}})["structuredContent"]["started"], true);
  Json j = tool.poll_style_job();
  EXPECT_EQ(j["status"], "done") << j.dump();
  EXPECT_EQ(j["replyText"], "# Host Guide");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}
#endif

}  // namespace

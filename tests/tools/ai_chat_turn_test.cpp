// Whole chat turns against the loopback provider mocks, with real TeX: the edit written
// after a "before_ai" snapshot and compiled, the message and usage stored, the job's end;
// propose mode, failures, a stop, a folder project, a deleted conversation, and the same
// turn through ostrivane-host.
#include "ai/chat_turn.hpp"
#include "ai/chat_worker.hpp"
#include "ai/http_ai.hpp"
#include "ai/settings.hpp"
#include "ai/usage_stats.hpp"
#include "ai/web_turn.hpp"
#include "ai_turn_test_util.hpp"
#include "annotations/store.hpp"
#include "core/clock.hpp"
#include "latex/compile_runner.hpp"
#include "latex/snapshots.hpp"
#include "styles/prompt_block.hpp"

#include <cstdio>
#include <regex>
#include <set>

using namespace turn_test;
using testing_support::call_tool;
using testing_support::read_file;
using Clock = std::chrono::steady_clock;

namespace {

std::set<std::string> keys_of(const Json& object) {
  std::set<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.insert(it.key());
  return out;
}

std::string edit_block(const std::string& file, const std::string& search, const std::string& replace) {
  return "<<<FILE: " + file + ">>>\n<<<SEARCH>>>\n" + search + "\n<<<REPLACE>>>\n" + replace + "\n<<<END>>>";
}

// The text of a PDF as pdftotext reads it.
std::string pdf_text(const fs::path& pdf) {
  std::string cmd = "pdftotext -q '" + pdf.string() + "' -";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The user prompt of an OpenAI-compatible request body.
std::string user_prompt_of(const Json& body) {
  const Json& content = body["messages"].back()["content"];
  return content.is_string() ? content.get<std::string>() : content[0]["text"].get<std::string>();
}

struct TurnFixture : ::testing::Test, CompiledProject {
  ProviderMock mock;
  testing_support::ScopedEnv env{provider_env(mock)};

  void SetUp() override {
    write_file(work / "outside.tex", "Hello world.\n");
    ASSERT_NO_FATAL_FAILURE(build());
    write_settings(data.path(), mock, "openai");
    // One comment on the greeting, as the page stores it.
    Json ann{{"id", "a1"},     {"page", 1},          {"quote", "Hello world."}, {"comment", "Greet differently."},
             {"status", "pending"}, {"rect", {{"x", 0.15}, {"y", 0.15}, {"w", 0.2}, {"h", 0.03}}},
             {"pageWidthPt", 612}, {"pageHeightPt", 792}};
    ASSERT_FALSE(state::save_json_atomic(data / "annotations.json", Json{{state::path_key(pdf), {ann}}}));
  }
  // Sends on the PDF and waits for the job's end; gives the started answer.
  Json send(Json args) {
    if (!args.contains("path")) args["path"] = pdf.string();
    Json r = call_tool(st, "send_ai_chat", args)["structuredContent"];
    EXPECT_EQ(r["started"], true) << r.dump();
    return r;
  }
  Json run_turn(Json args) {
    Json started = send(std::move(args));
    return wait_for_job_end(st, started["threadId"].get<std::string>());
  }
  Json thread_of(const Json& job) {
    return state::load_json_dict(project / ".tavrin/chats/threads" / (job["threadId"].get<std::string>() + ".json"));
  }
  Json usage_buckets() { return ai::load_usage_stats_doc(data.path())["byBucket"]; }
  std::string annotation_status() {
    return annotations::list_annotations_vec(*st, pdf)[0].value("status", "");
  }
  size_t snapshot_count() { return latex::list_snapshots(*st, pdf, "").size(); }
};

}  // namespace

TEST_F(TurnFixture, AnEditIsSnapshottedWrittenAndCompiled) {
  mock.reply = "Changed the greeting.\n\n" + edit_block("main.tex", "Hello world.", "Hello there.") + "\n";
  double pdf_time = state::mtime_f64(pdf);
  Json job = run_turn(Json{{"message", "Fix the greeting"}});

  EXPECT_EQ(job["status"], "done") << job.dump(1);
  EXPECT_EQ(job["stage"], "Completed");
  EXPECT_EQ(job["changedFiles"], Json::array({"main.tex"}));
  EXPECT_EQ(job["summaryShort"], "AI (openai) edited main.tex & recompiled \u2713");
  EXPECT_EQ(job["replyText"], "Changed the greeting.");
  EXPECT_EQ(job["streamText"], "");
  EXPECT_EQ(job["error"], "");
  EXPECT_GE(job["finishedAt"].get<double>(), job["startedAt"].get<double>());

  EXPECT_EQ(read_file(tex), "\\documentclass{article}\n\\begin{document}\nHello there.\n\\end{document}\n");
  EXPECT_GT(state::mtime_f64(pdf), pdf_time);
  EXPECT_NE(pdf_text(pdf).find("Hello there."), std::string::npos) << "the PDF was built from the edited source";
  Json snaps = latex::list_snapshots(*st, pdf, "main.tex");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0]["reason"], "before_ai");
  EXPECT_EQ(snaps[0]["author"], "ai");
  EXPECT_EQ(read_file(data / "snapshots" / (snaps[0]["id"].get<std::string>() + ".txt")), kMainTex);

  Json messages = thread_of(job)["messages"];
  ASSERT_EQ(messages.size(), 2u);
  const Json& reply = messages[1];
  EXPECT_EQ(keys_of(reply), (std::set<std::string>{"id", "role", "text", "summary", "changedFiles", "provider", "usage", "ts"}));
  EXPECT_EQ(reply["text"], "Changed the greeting.");
  EXPECT_EQ(reply["summary"], job["summaryShort"]);
  EXPECT_EQ(reply["provider"], "openai");
  EXPECT_EQ(reply["usage"]["inputTokens"], 200);
  EXPECT_EQ(reply["usage"]["outputTokens"], 40);
  EXPECT_EQ(reply["usage"]["model"], "gpt-4o");
  EXPECT_EQ(usage_buckets()["openai::gpt-4o"]["calls"], 1);
  EXPECT_EQ(usage_buckets()["openai::gpt-4o"]["inputTokens"], 200);
  EXPECT_EQ(annotation_status(), "pending") << "a typed message sends no annotation";

  // What the provider was sent: the assistant text, and the project's sources after the request.
  Json body = mock.bodies().at(0);
  EXPECT_EQ(body["messages"][0]["content"], ai::kAssistantSystemText);
  EXPECT_EQ(user_prompt_of(body), "User request about `main.pdf`: Fix the greeting\n\n\nProject source files:\n"
                                  "\n===== FILE: main.tex =====\n" + std::string(kMainTex));
}

TEST_F(TurnFixture, TheEditsWaitWhileTheProjectCompiles) {
  mock.reply = edit_block("main.tex", "Hello world.", "Hello later.");
  auto compiling = std::make_unique<latex::ProjectCompileLock>(project);  // as a compile of the page holds it
  Json started = send(Json{{"message", "edit"}});
  ASSERT_TRUE(mock.wait_for_requests(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(read_file(tex), kMainTex) << "nothing is written while another compile reads the sources";
  EXPECT_EQ(call_tool(st, "get_standalone_ai_job", Json::object())["structuredContent"]["status"], "running");
  compiling.reset();
  Json job = wait_for_job_end(st, started["threadId"]);
  EXPECT_EQ(job["summaryShort"], "AI (openai) edited main.tex & recompiled \u2713");
  EXPECT_NE(pdf_text(pdf).find("Hello later."), std::string::npos);
}

TEST_F(TurnFixture, AnnotationsTravelWithTheirSyncTexExcerpt) {
  mock.reply = "Noted.";
  Json job = run_turn(Json::object());
  EXPECT_EQ(job["summaryShort"], "AI (openai) replied \u2713");
  EXPECT_EQ(annotation_status(), "sent");
  std::string prompt = user_prompt_of(mock.bodies().at(0));
  EXPECT_EQ(prompt,
            "Attached 1 PDF annotation(s) on `main.pdf`:\n1. [Page 1] (id=a1)\n"
            "   Selected exact text (apply comment ONLY to this exact span, not surrounding text on the same lines): "
            "`Hello world.`\n   Comment: Greet differently.\n\nProject source files:\n"
            "\n===== FILE: main.tex (Smart SyncTeX context; total 4 lines) =====\n% --- lines 1..4 ---\n"
            "1: \\documentclass{article}\n2: \\begin{document}\n3: Hello world.\n4: \\end{document}\n");
  Json user = thread_of(job)["messages"][0];
  EXPECT_EQ(user["annotations"][0]["id"], "a1");
}

TEST_F(TurnFixture, GeminiAndAnthropicAnswerThroughTheirOwnAddresses) {
  struct Case {
    const char* provider;
    const char* path_part;
    const char* bucket;
    int input_tokens;
  } cases[] = {
      {"gemini", ":generateContent", "gemini::gemini-2.5-pro", 120},
      {"anthropic", "/v1/messages", "anthropic::claude-sonnet-4-20250514", 120},
  };
  mock.reply = "Just an answer.";
  for (const auto& c : cases) {
    write_settings(data.path(), mock, c.provider);
    Json job = run_turn(Json{{"message", "What does line 3 say?"}});
    EXPECT_EQ(job["status"], "done") << c.provider << job.dump();
    EXPECT_EQ(job["summaryShort"], "AI (" + std::string(c.provider) + ") replied \u2713");
    EXPECT_EQ(job["providerUsed"], c.provider);
    EXPECT_NE(mock.paths().back().find(c.path_part), std::string::npos) << mock.paths().back();
    EXPECT_EQ(usage_buckets()[c.bucket]["inputTokens"], c.input_tokens) << c.provider;
    EXPECT_EQ(thread_of(job)["messages"].back()["text"], "Just an answer.");
  }
  EXPECT_EQ(snapshot_count(), 0u);
  EXPECT_EQ(read_file(tex), kMainTex);
}

TEST_F(TurnFixture, ProposeModeWritesNothing) {
  const std::string block = edit_block("main.tex", "Hello world.", "Hello there.");
  mock.reply = "Candidate:\n" + block;
  struct Case {
    const char* review_mode;
    Json apply_mode;
    std::string summary;
    std::string_view system_text;
  } cases[] = {
      {"suggest", "direct", "AI (openai) suggestions ready \u2713", ai::kReviewerSystemText},
      {"auto", "propose", "AI (openai) replied \u2713", ai::kAssistantSystemText},
  };
  double pdf_time = state::mtime_f64(pdf);
  for (const auto& c : cases) {
    write_settings(data.path(), mock, "openai", Json{{"applyMode", c.apply_mode}});
    Json job = run_turn(Json{{"message", "Suggest a better greeting"}, {"reviewMode", c.review_mode}});
    EXPECT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["summaryShort"], c.summary);
    EXPECT_EQ(job["changedFiles"], Json::array());
    EXPECT_EQ(job["replyText"], "Candidate:\n" + block) << "the candidate edit stays in the reply for review";
    EXPECT_EQ(mock.bodies().back()["messages"][0]["content"], c.system_text);
  }
  EXPECT_EQ(read_file(tex), kMainTex);
  EXPECT_EQ(snapshot_count(), 0u);
  EXPECT_EQ(state::mtime_f64(pdf), pdf_time);
}

// The active writing styles follow the turn's own instructions, read afresh each turn.
TEST_F(TurnFixture, TheActiveStylesJoinTheSystemPrompt) {
  testing_support::ScopedEnv no_home_sync{{{"TWV_SKIP_EXTERNAL_SYNC", "1"}}};
  mock.reply = "Fine as it is.";
  Json saved = call_tool(st, "save_writing_style",
                         Json{{"name", "Terse"}, {"content", "# Terse\nShort sentences only."}, {"active", true}});
  ASSERT_EQ(saved["structuredContent"]["profile"]["id"], "terse") << saved.dump();
  EXPECT_EQ(run_turn(Json{{"message", "Any comments?"}})["status"], "done");
  const std::string system = mock.bodies().back()["messages"][0]["content"];
  EXPECT_EQ(system, std::string(ai::kAssistantSystemText) + "\n\n" + styles::build_active_styles_prompt_block(data.path()));
  EXPECT_NE(system.find("Short sentences only."), std::string::npos);

  call_tool(st, "set_active_writing_styles", Json{{"activeIds", Json::array()}});
  EXPECT_EQ(run_turn(Json{{"message", "And now?"}})["status"], "done");
  EXPECT_EQ(mock.bodies().back()["messages"][0]["content"], ai::kAssistantSystemText);
}

TEST_F(TurnFixture, AProviderFailureEndsTheTurnInError) {
  mock.status = 500;
  st->quota_cache.set(state::QuotaCache{1.0, Json::object()});
  Json job = run_turn(Json::object());
  EXPECT_EQ(job["status"], "error");
  EXPECT_EQ(job["stage"], "Failed");
  std::string error = job["error"];
  EXPECT_TRUE(std::regex_match(error, std::regex(R"(HTTP 500 [^:]*: \{"error":\{"message":"mock failure"\}\})"))) << error;
  Json last = thread_of(job)["messages"].back();
  EXPECT_EQ(keys_of(last), (std::set<std::string>{"id", "role", "text", "isError", "provider", "ts"}));
  EXPECT_EQ(last["text"], "\u26a0 " + error);
  EXPECT_EQ(last["isError"], true);
  EXPECT_EQ(last["provider"], "openai");
  EXPECT_EQ(usage_buckets(), Json::object()) << "a failed turn counts no usage";
  EXPECT_FALSE(st->quota_cache.get().has_value());
  EXPECT_EQ(annotation_status(), "pending");
}

TEST_F(TurnFixture, BlocksThatAllFailFailTheTurn) {
  mock.reply = "Done.\n" + edit_block("main.tex", "Not in the file", "x") + edit_block("../outside.tex", "Hello", "x");
  Json job = run_turn(Json::object());
  EXPECT_EQ(job["status"], "error");
  EXPECT_EQ(job["error"], "SEARCH snippet did not match in main.tex; Invalid target path '../outside.tex'");
  EXPECT_EQ(annotation_status(), "pending");
  // The provider answered: its call counts, as one that did not end well, with its tokens.
  Json bucket = usage_buckets()["openai::gpt-4o"];
  EXPECT_EQ(bucket["calls"], 1);
  EXPECT_EQ(bucket["callsOk"], 0);
  EXPECT_EQ(bucket["callsWithUsage"], 1);
  EXPECT_EQ(snapshot_count(), 0u);
}

TEST_F(TurnFixture, ARefusedBlockIsReportedBesideTheEditsMade) {
  mock.reply = "Two edits.\n" + edit_block("main.tex", "Hello world.", "Hi world.") +
               edit_block("../outside.tex", "Hello world.", "Overwritten.") + edit_block("main.tex", "absent", "x");
  Json job = run_turn(Json{{"message", "go"}});
  EXPECT_EQ(job["status"], "done");
  EXPECT_EQ(job["changedFiles"], Json::array({"main.tex"}));
  EXPECT_EQ(job["replyText"], "Two edits.\n\n\u26a0 Not applied: Invalid target path '../outside.tex'")
      << "a refused target is reported; a block that did not match is not";
  EXPECT_EQ(read_file(work / "outside.tex"), "Hello world.\n");
  EXPECT_NE(read_file(tex).find("Hi world."), std::string::npos);
}

TEST_F(TurnFixture, AStopEndsASlowTurnWithinAQuarterSecond) {
  mock.stall_before_headers = true;
  mock.reply = edit_block("main.tex", "Hello world.", "Too late.");
  Json started = send(Json{{"message", "slow"}});
  std::string id = started["threadId"];
  ASSERT_TRUE(mock.wait_for_requests(1));
  Json stop = call_tool(st, "cancel_standalone_ai", Json{{"threadId", id}})["structuredContent"];
  Clock::time_point asked = Clock::now();
  EXPECT_EQ(stop["cancelling"], true);
  EXPECT_EQ(stop["job"]["stage"], "Stopping AI...");
  Json job = wait_for_job_end(st, id);
  EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(250));
  EXPECT_EQ(job["status"], "error");
  EXPECT_EQ(job["error"], std::string(ai::kStoppedText));
  EXPECT_EQ(thread_of(job)["messages"].back()["text"], "\u26a0 " + std::string(ai::kStoppedText));
  mock.release();
  EXPECT_EQ(read_file(tex), kMainTex);
  // The request had reached the provider: the stopped call counts, as one that did not end well.
  Json bucket = usage_buckets()["openai::gpt-4o"];
  EXPECT_EQ(bucket["calls"], 1);
  EXPECT_EQ(bucket["callsOk"], 0);

  // The next send gets a fresh flag and runs to its end.
  send(Json{{"message", "now"}, {"threadId", id}});
  EXPECT_EQ(wait_for_job_end(st, id)["status"], "done");
  EXPECT_NE(read_file(tex).find("Too late."), std::string::npos);
}

TEST_F(TurnFixture, OnAFolderTheEditsStayInsideIt) {
  write_file(work / "other/x.tex", "Hello world.\n");
  mock.reply = "Edited.\n" + edit_block("main.tex", "Hello world.", "Hi.") + edit_block("other/x.tex", "Hello", "x");
  Json job = run_turn(Json{{"path", ""}, {"workspaceRoot", project.string()}, {"message", "go"}});
  EXPECT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(job["summaryShort"], "AI (openai) edited main.tex") << "no document: nothing compiled";
  EXPECT_EQ(job["replyText"], "Edited.\n\n\u26a0 Not applied: Invalid target path 'other/x.tex'");
  EXPECT_NE(read_file(tex).find("Hi."), std::string::npos);
  EXPECT_EQ(read_file(work / "other/x.tex"), "Hello world.\n");
  EXPECT_EQ(user_prompt_of(mock.bodies().at(0)), "User request about `proj`: go\n\n\nProject source files:\n");
}

TEST_F(TurnFixture, AConversationDeletedMeanwhileGetsNothing) {
  // The turn runs here, on this thread, for a conversation that is gone and a job that is
  // no longer in the table; the project's remaining conversation must stay as it was.
  Json started = send(Json{{"message", "first"}});
  std::string kept = started["threadId"];
  wait_for_job_end(st, kept);
  fs::path kept_file = project / ".tavrin/chats/threads" / (kept + ".json");
  std::string kept_before = read_file(kept_file);

  ai::ChatTurnInputs in;
  in.st = st;
  in.project_root = project;
  in.thread_id = "thr_gone";
  in.target = pdf;
  in.message = "hi";
  in.settings = ai::load_ai_config(data.path());
  in.engine = *ai::pick_provider(in.settings);
  in.review_mode = "auto";
  in.cancel = state::new_cancel_flag();
  in.job_id = "ai_1_abcdef";
  for (int status : {200, 500}) {
    mock.status = status;
    mock.reply = "Reply.";
    ai::ai_worker(in);
    EXPECT_EQ(read_file(kept_file), kept_before) << status;
    EXPECT_FALSE(fs::exists(project / ".tavrin/chats/threads/thr_gone.json"));
    EXPECT_FALSE(st->jobs.lock()->count("thr_gone")) << "the deleted job is not made again";
  }
}

#ifdef OSTRI_TEST_HTTP
TEST_F(TurnFixture, ATurnThroughTheTestHost) {
  mock.reply = "Host edit.\n" + edit_block("main.tex", "Hello world.", "Hello host.");
  testing_support::HostServer host(data.path());
  ASSERT_GT(host.port(), 0);
  httplib::Client client("127.0.0.1", host.port());
  client.set_read_timeout(60, 0);
  auto tool = [&](const std::string& name, const Json& args) {
    auto res = client.Post("/invoke/dispatch_tool", Json{{"name", name}, {"arguments", args}}.dump(), "application/json");
    EXPECT_TRUE(res && res->status == 200);
    return res ? Json::parse(res->body)["structuredContent"] : Json();
  };
  Json started = tool("send_ai_chat", Json{{"path", pdf.string()}, {"message", "edit"}});
  ASSERT_EQ(started["started"], true) << started.dump();
  Json job;
  for (auto until = Clock::now() + std::chrono::seconds(120); Clock::now() < until;) {
    job = tool("get_standalone_ai_job", Json{{"threadId", started["threadId"]}});
    if (job["status"] != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(job["summaryShort"], "AI (openai) edited main.tex & recompiled \u2713");
  EXPECT_NE(read_file(tex).find("Hello host."), std::string::npos);
  EXPECT_NE(pdf_text(pdf).find("Hello host."), std::string::npos);
}
#endif

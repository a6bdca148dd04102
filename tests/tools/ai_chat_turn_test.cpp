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
#include "batch_host.hpp"
#include "annotations/store.hpp"
#include "core/clock.hpp"
#include "core/ids.hpp"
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
  EXPECT_EQ(job["compileOk"], true);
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

// Two conversations on one PDF whose replies come back at the same moment. Each turn's
// blocks are applied to main.tex as the other turn left it: both edits stay when both
// still match, a block the other turn's edit took away is refused and says so, and every
// version of the file is in a snapshot.
TEST_F(TurnFixture, TwoTurnsWhoseRepliesArriveTogetherLoseNoEdit) {
  const std::string two = "\\documentclass{article}\n\\begin{document}\nFirst line.\n\nSecond line.\n\\end{document}\n";
  struct Case {
    std::string name, block_a, block_b;
    std::vector<std::string> finals;  // what main.tex may end as (either turn may write first)
    std::vector<std::string> middles;  // what the first writer may leave for the second
    int refused;                       // how many of the two turns had their block refused
  } cases[] = {
      {"edits of different lines", edit_block("main.tex", "First line.", "First edited."),
       edit_block("main.tex", "Second line.", "Second edited."),
       {"\\documentclass{article}\n\\begin{document}\nFirst edited.\n\nSecond edited.\n\\end{document}\n"},
       {"\\documentclass{article}\n\\begin{document}\nFirst edited.\n\nSecond line.\n\\end{document}\n",
        "\\documentclass{article}\n\\begin{document}\nFirst line.\n\nSecond edited.\n\\end{document}\n"},
       0},
      {"edits of the same line", edit_block("main.tex", "First line.", "First by A."),
       edit_block("main.tex", "First line.", "First by B."),
       {"\\documentclass{article}\n\\begin{document}\nFirst by A.\n\nSecond line.\n\\end{document}\n",
        "\\documentclass{article}\n\\begin{document}\nFirst by B.\n\nSecond line.\n\\end{document}\n"},
       {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(tex, two);
    size_t snapshots = snapshot_count();
    mock.reply_for = [&](const Json& body) {
      return user_prompt_of(body).find("turn A") != std::string::npos ? c.block_a : c.block_b;
    };
    mock.stall_before_headers = true;
    std::string a = call_tool(st, "create_ai_chat_thread", Json{{"path", pdf.string()}})["structuredContent"]["threadId"];
    std::string b = call_tool(st, "create_ai_chat_thread", Json{{"path", pdf.string()}})["structuredContent"]["threadId"];
    size_t asked = mock.requests().size();
    send(Json{{"message", "turn A"}, {"threadId", a}});
    send(Json{{"message", "turn B"}, {"threadId", b}});
    ASSERT_TRUE(mock.wait_for_requests(asked + 2));
    mock.release();  // both replies at once
    Json job_a = wait_for_job_end(st, a), job_b = wait_for_job_end(st, b);
    mock.stall_before_headers = false;

    const std::string final_text = read_file(tex);
    EXPECT_NE(std::find(c.finals.begin(), c.finals.end(), final_text), c.finals.end()) << final_text;
    int refused = 0;
    for (const Json& job : {job_a, job_b}) {
      EXPECT_EQ(job["status"], "done") << job.dump(1);
      if (job["changedFiles"] == Json::array({"main.tex"})) continue;
      ++refused;
      EXPECT_EQ(job["changedFiles"], Json::array());
      EXPECT_EQ(job["summaryShort"], "AI (openai) replied; 1 edit(s) not applied \u26a0");
      EXPECT_NE(job["replyText"].get<std::string>().find("Not applied: SEARCH snippet did not match in main.tex"),
                std::string::npos);
    }
    EXPECT_EQ(refused, c.refused);
    // The text before both, and the text the first writer left for the second, are kept.
    Json snaps = latex::list_snapshots(*st, pdf, "main.tex");
    ASSERT_EQ(snaps.size(), snapshots + 2 - c.refused);
    EXPECT_EQ(snaps[snaps.size() - snapshots - 1]["hash"], state::sha16_hex(two));
    if (!c.refused) {
      std::set<std::string> middles;
      for (const std::string& m : c.middles) middles.insert(state::sha16_hex(m));
      EXPECT_TRUE(middles.count(snaps[0]["hash"].get<std::string>())) << "the first writer's text is kept";
    }
  }
}

// An author's save, or a room's write, that lands while the turn waits to write (here: while
// a compile of the page holds the project) is what the turn's blocks are applied to; the
// saved text is in a snapshot, and a block it no longer matches is refused.
TEST_F(TurnFixture, ASaveOrARoomsWriteBeforeTheTurnWritesIsBuiltOn) {
  const std::string saved = std::string(kMainTex) + "% saved meanwhile\n";
  const std::string reworded = "\\documentclass{article}\n\\begin{document}\nHello author.\n\\end{document}\n";
  struct Case {
    std::string name;
    Json save;
    std::string written;  // what the save writes
    std::string final_text;
    std::string summary;
  } cases[] = {
      {"the author's save", Json{{"baseHash", state::sha16_hex(kMainTex)}, {"author", "host"}}, saved,
       "\\documentclass{article}\n\\begin{document}\nHello there.\n\\end{document}\n% saved meanwhile\n",
       "AI (openai) edited main.tex & recompiled \u2713"},
      {"a room's write", Json{{"force", true}, {"createNew", true}, {"author", "collab"}}, saved,
       "\\documentclass{article}\n\\begin{document}\nHello there.\n\\end{document}\n% saved meanwhile\n",
       "AI (openai) edited main.tex & recompiled \u2713"},
      {"a save the block no longer matches", Json{{"author", "host"}}, reworded, reworded,
       "AI (openai) replied; 1 edit(s) not applied \u26a0"},
  };
  mock.reply = edit_block("main.tex", "Hello world.", "Hello there.");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(tex, kMainTex);
    auto compiling = std::make_unique<latex::ProjectCompileLock>(project);
    size_t asked = mock.requests().size();
    Json started = send(Json{{"message", "Greet differently"}});
    ASSERT_TRUE(mock.wait_for_requests(asked + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reply is in; the turn waits to write
    Json args = c.save;
    args.update(Json{{"path", pdf.string()}, {"relPath", "main.tex"}, {"content", c.written}});
    Json wrote = call_tool(st, "write_tex_file", args);
    ASSERT_EQ(wrote["structuredContent"]["saved"], true) << wrote.dump();
    compiling.reset();
    Json job = wait_for_job_end(st, started["threadId"]);
    EXPECT_EQ(job["status"], "done") << job.dump(1);
    EXPECT_EQ(job["summaryShort"], c.summary);
    EXPECT_EQ(read_file(tex), c.final_text);
    if (c.final_text != c.written) {
      // What the save wrote is the turn's "before_ai" snapshot.
      Json snaps = latex::list_snapshots(*st, pdf, "main.tex");
      ASSERT_FALSE(snaps.empty());
      EXPECT_EQ(snaps[0]["reason"], "before_ai");
      EXPECT_EQ(snaps[0]["hash"], state::sha16_hex(c.written));
    }
  }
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
    EXPECT_TRUE(job["compileOk"].is_null()) << "nothing written, nothing compiled";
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

// A provider (or a proxy in front of it) that echoes the request's headers and address,
// into an error or into a reply: through the real host, no key reaches the conversation,
// the job the page polls, any answer, or standard error.
TEST_F(TurnFixture, EchoedKeysReachNoStoredChatNoAnswerAndNoStandardError) {
  const std::vector<std::string> keys = {"sk-test-openai", "test-gemini", "sk-ant-test"};
  const std::string echo = "Authorization: Bearer sk-test-openai; x-goog-api-key: test-gemini; x-api-key: sk-ant-test; "
                           "GET /v1beta/models/m:generateContent?key=test-gemini";
  fs::path err_file = work / "host.stderr";
  testing_support::BatchHost host(data.path(), {}, err_file);
  ASSERT_TRUE(host.started());
  std::string answers;
  auto tool = [&](const std::string& name, const Json& args) {
    auto r = host.call(testing_support::tool_request(name, args));
    EXPECT_TRUE(r.has_value()) << name;
    answers += r ? r->dump() : "";
    return r ? (*r)["ok"]["structuredContent"] : Json();
  };
  struct Case {
    int status;
    std::string content_type, body, reply;
  } cases[] = {
      {401, "application/json", Json{{"error", {{"message", "bad key"}, {"request", echo}}}}.dump(), ""},
      {502, "text/html", "<html><pre>" + echo + "</pre></html>", ""},
      {200, "application/json", "", "You sent: " + echo},
  };
  for (const auto& c : cases) {
    mock.status = c.status;
    mock.content_type = c.content_type;
    mock.body = c.body;
    mock.reply = c.reply;
    Json started = tool("send_ai_chat", Json{{"path", pdf.string()}, {"message", "echo"}});
    ASSERT_EQ(started["started"], true) << started.dump();
    Json job = wait_for_job_end(tool, started["threadId"].get<std::string>());
    EXPECT_EQ(job["status"], c.status == 200 ? "done" : "error") << job.dump();
    std::string shown = job.dump();
    EXPECT_NE(shown.find(c.status == 200 ? "You sent" : "HTTP " + std::to_string(c.status)), std::string::npos) << shown;
    tool("get_ai_chat_history", Json{{"path", pdf.string()}, {"threadId", started["threadId"]}});
  }
  host.finish();
  std::string stored;
  for (const auto& e : fs::recursive_directory_iterator(project / ".tavrin")) if (e.is_regular_file()) stored += read_file(e.path());
  ASSERT_NE(stored.find("You sent"), std::string::npos);
  for (const std::string& key : keys) {
    EXPECT_EQ(stored.find(key), std::string::npos) << "stored: " << key;
    EXPECT_EQ(answers.find(key), std::string::npos) << "answered: " << key;
    EXPECT_EQ(read_file(err_file).find(key), std::string::npos) << "standard error: " << key;
  }
}

// A reply whose blocks do not apply is not thrown away: its text stays, each block that did
// not apply stays in it as a proposed change, and the message says which and why.
TEST_F(TurnFixture, BlocksThatDoNotApplyStayInTheReplyWithTheirReasons) {
  const std::string no_match = edit_block("main.tex", "Not in the file", "x");
  const std::string outside = edit_block("../outside.tex", "Hello", "x");
  const std::string missing = edit_block("chapters/new.tex", "Hello", "x");
  const std::string applies = edit_block("main.tex", "Hello world.", "Hi world.");
  const std::string absent = edit_block("main.tex", "absent", "x");
  struct Case {
    std::string name, reply, text, summary;
    std::vector<std::string> changed;
  } cases[] = {
      {"none applies", "Done.\n" + no_match + outside + missing,
       "Done.\n" + no_match + outside + missing +
           "\n\n\u26a0 Not applied: SEARCH snippet did not match in main.tex; Invalid target path '../outside.tex'; "
           "File not found: 'chapters/new.tex' (an edit block changes a file that exists; it creates none)",
       "AI (openai) replied; 3 edit(s) not applied \u26a0", {}},
      {"one of three applies", "Two edits.\n" + applies + outside + absent,
       "Two edits.\n" + outside + absent +
           "\n\n\u26a0 Not applied: Invalid target path '../outside.tex'; SEARCH snippet did not match in main.tex",
       "AI (openai) edited main.tex & recompiled \u2713; 2 edit(s) not applied \u26a0", {"main.tex"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(tex, kMainTex);
    mock.reply = c.reply;
    size_t snapshots = snapshot_count();
    Json job = run_turn(Json{{"message", "go"}});
    EXPECT_EQ(job["status"], "done") << job.dump(1);
    EXPECT_EQ(job["replyText"], c.text);
    EXPECT_EQ(job["summaryShort"], c.summary);
    EXPECT_EQ(job["changedFiles"], Json(c.changed));
    EXPECT_EQ(thread_of(job)["messages"].back()["text"], c.text);
    EXPECT_EQ(read_file(work / "outside.tex"), "Hello world.\n");
    EXPECT_FALSE(fs::exists(project / "chapters"));
    EXPECT_EQ(snapshot_count(), snapshots + c.changed.size());
  }
  EXPECT_NE(read_file(tex).find("Hi world."), std::string::npos);
  EXPECT_EQ(usage_buckets()["openai::gpt-4o"]["calls"], 2) << "each answered call is counted";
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
  const std::string elsewhere = edit_block("other/x.tex", "Hello", "x");
  mock.reply = "Edited.\n" + edit_block("main.tex", "Hello world.", "Hi.") + elsewhere;
  Json job = run_turn(Json{{"path", ""}, {"workspaceRoot", project.string()}, {"message", "go"}});
  EXPECT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(job["summaryShort"], "AI (openai) edited main.tex; 1 edit(s) not applied \u26a0") << "no document: nothing compiled";
  EXPECT_EQ(job["replyText"], "Edited.\n" + elsewhere +
                                  "\n\n\u26a0 Not applied: File not found: 'other/x.tex' (an edit block changes a file "
                                  "that exists; it creates none)");
  EXPECT_NE(read_file(tex).find("Hi."), std::string::npos);
  EXPECT_EQ(read_file(work / "other/x.tex"), "Hello world.\n");
  EXPECT_EQ(user_prompt_of(mock.bodies().at(0)), "User request about `proj`: go\n\n\nProject source files:\n");
  // With no document open the earlier text is still kept, under the PDF of the folder's
  // main file, where the history dialog lists it once that PDF is open.
  Json snaps = latex::list_snapshots(*st, pdf, "main.tex");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0]["hash"], state::sha16_hex(kMainTex));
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
  Json job = wait_for_job_end(tool, started["threadId"].get<std::string>());
  EXPECT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(job["summaryShort"], "AI (openai) edited main.tex & recompiled \u2713");
  EXPECT_NE(read_file(tex).find("Hello host."), std::string::npos);
  EXPECT_NE(pdf_text(pdf).find("Hello host."), std::string::npos);
}
#endif

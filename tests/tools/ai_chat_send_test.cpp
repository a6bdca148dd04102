// Sending a chat message: the five answers, the annotations chosen, the user message as
// stored, the conversation's title, cap and document fields, and the agents' session rules.
#include "ai/chat_send.hpp"

#include "ai_chat_test_util.hpp"
#include "ai_turn_test_util.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"

#include <regex>
#include <set>

using namespace chat_test;
using turn_test::ProviderMock;

namespace {

std::set<std::string> keys_of(const Json& object) {
  std::set<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.insert(it.key());
  return out;
}

// mock must stay above env: env is built from it, and members are destroyed in reverse order, so
// env goes first. SetUp leaves one empty, active conversation, thr_a, for the sends to run on.
struct SendFixture : ChatFixture {
  ProviderMock mock;
  testing_support::ScopedEnv env{turn_test::provider_env(mock)};
  void SetUp() override {
    turn_test::write_settings(data.path(), mock, "openai");
    put_index({put_thread("thr_a")}, "thr_a");
  }
  // Overwrites any threadId in extra with thr_a. The answer comes back while the turn still runs,
  // so a started turn is waited for; otherwise the next send could find the conversation busy, or
  // a check could read the messages before the reply is stored.
  Json send(Json extra, const char* tool_name = "send_ai_chat") {
    extra["threadId"] = "thr_a";
    Json r = call_tool(st, tool_name, on_pdf(extra));
    if (r["structuredContent"]["started"] == true) turn_test::wait_for_job_end(st, "thr_a");
    return r;
  }
  void put_annotations(const Json& list) { write_json(data / "annotations.json", Json{{state::path_key(pdf), list}}); }
  // The annotation ids of the conversation's newest user message.
  std::vector<std::string> sent_ids() {
    // Searched from the end because the assistant's reply follows the user message. No user
    // message gives an empty list, the same as a message without annotations.
    Json messages = thread("thr_a")["messages"];
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
      if ((*it)["role"] == "user") return ids_of((*it)["annotations"]);
    return {};
  }
};

}  // namespace

TEST_F(SendFixture, TheFiveAnswers) {
  // Goes to call_tool directly, because send would put the PDF's path into the arguments and so
  // supply a project.
  Json none = call_tool(st, "send_ai_chat", Json{{"path", ""}, {"workspaceRoot", ""}, {"message", "hi"}});
  EXPECT_EQ(none, Json::parse(R"({"isError": true, "structuredContent":
                                  {"started": false, "noProject": true, "error": "No PDF or folder opened."}})"));

  Json nothing = send(Json{{"message", " \n "}});
  EXPECT_EQ(keys_of(nothing), std::set<std::string>{"structuredContent"});
  EXPECT_EQ(keys_of(nothing["structuredContent"]), (std::set<std::string>{"started", "threadId", "error", "job"}));
  EXPECT_EQ(nothing["structuredContent"]["error"], "Type a message or attach at least one pending annotation.");
  EXPECT_EQ(nothing["structuredContent"]["job"]["status"], "idle");

  // Only the record says running; the test starts no turn behind it. That is enough for the
  // refusal, and the record's stage comes back in the answer.
  state::AiJob running = job("thr_a", "running", "Streaming reply...");
  running.id = "ai_1_aaaaaa";
  st->jobs.lock()->insert_or_assign("thr_a", running);
  Json busy = send(Json{{"message", "again"}});
  EXPECT_EQ(keys_of(busy["structuredContent"]), (std::set<std::string>{"started", "busy", "threadId", "job"}));
  EXPECT_EQ(busy["structuredContent"]["busy"], true);
  EXPECT_EQ(busy["structuredContent"]["job"]["stage"], "Streaming reply...");
  EXPECT_EQ(thread("thr_a")["messages"], Json::array()) << "a refused send stores nothing";

  // A setup failure keeps the earlier turn's results, with no job id.
  state::AiJob earlier = job("thr_a", "done", "Completed");
  earlier.id = "ai_1_bbbbbb";
  earlier.reply_text = "before";
  earlier.provider_used = "openai";
  earlier.started_at = 5;
  // Replaces the running record, so the conversation is free again and the send gets as far as the
  // missing key.
  st->jobs.lock()->insert_or_assign("thr_a", earlier);
  {
    testing_support::ScopedEnv no_key({{"OPENAI_API_KEY", std::nullopt}});
    Json setup = send(Json{{"message", "hi"}});
    EXPECT_EQ(keys_of(setup["structuredContent"]),
              (std::set<std::string>{"started", "needsSetup", "threadId", "error", "job"}));
    EXPECT_EQ(setup["structuredContent"]["error"], "Please enter your OpenAI / Compatible API Key in AI Settings.");
    Json j = setup["structuredContent"]["job"];
    EXPECT_EQ(j["status"], "needs_setup");
    EXPECT_EQ(j["stage"], "Setup required");
    EXPECT_EQ(j["error"], setup["structuredContent"]["error"]);
    EXPECT_TRUE(j["id"].is_null());
    EXPECT_EQ(j["replyText"], "before");
    EXPECT_EQ(j["providerUsed"], "openai");
    EXPECT_EQ(j["startedAt"], 5);
    EXPECT_GT(j["finishedAt"].get<double>(), 5);
  }
  EXPECT_EQ(thread("thr_a")["messages"], Json::array());

  mock.stall_before_headers = true;  // the turn waits for the provider while the answer is looked at
  // send would wait for the job to end, which cannot happen before release() below, so the tool is
  // called directly.
  Json started = call_tool(st, "send_ai_chat", on_pdf(Json{{"threadId", "thr_a"}, {"message", "hi"}}));
  EXPECT_EQ(keys_of(started), std::set<std::string>{"structuredContent"});
  Json s = started["structuredContent"];
  EXPECT_EQ(keys_of(s), (std::set<std::string>{"started", "threadId", "threads", "job"}));
  EXPECT_EQ(s["threadId"], "thr_a");
  EXPECT_EQ(s["threads"], index()["threads"]);
  EXPECT_EQ(s["job"]["status"], "running");
  EXPECT_EQ(s["job"]["providerUsed"], "openai");
  EXPECT_TRUE(std::regex_match(s["job"]["id"].get<std::string>(), std::regex("ai_[0-9]+_[0-9a-f]{6}")));
  EXPECT_EQ(s["job"]["runningThreadIds"], Json::array({"thr_a"}));
  EXPECT_EQ(st->active_thread_id.get(), "thr_a");
  mock.release();
  Json ended = turn_test::wait_for_job_end(st, "thr_a");
  EXPECT_EQ(ended["status"], "done");
  EXPECT_EQ(ended["id"], s["job"]["id"]);

  // The twin name starts a turn the same way.
  Json twin = send(Json{{"message", "hi again"}}, "run_standalone_ai");
  EXPECT_EQ(keys_of(twin["structuredContent"]), keys_of(s));
  // Two turns of one user message and one reply each make four; the refused sends above added
  // none.
  EXPECT_EQ(thread("thr_a")["messages"].size(), 4u);
}

TEST_F(SendFixture, WhichAnnotationsASendCarries) {
  Json stored = Json::parse(R"([
      {"id": "a1", "page": 1, "status": "pending"},
      {"id": "a2", "page": 1, "status": "sent"},
      {"id": "a3", "page": 2},
      {"id": 4, "page": 2, "status": 1}])");
  // Chosen annotations come out in stored order, each once: asking for a3, a1, 5, " a1" and a2
  // gives a1, a2, a3. Naming one sends it even if its status is sent, as with a2. A message
  // without a list of ids attaches nothing. With neither message nor ids, every annotation not
  // marked sent goes along, including a3, which has no status, and the one with the number 4 as
  // id, which ids_of reports as (no text id).
  struct Case {
    Json args;
    bool starts;
    std::vector<std::string> ids;
  } cases[] = {
      {Json{{"message", "m"}, {"ids", {"a3", "a1", 5, " a1", "a2"}}}, true, {"a1", "a2", "a3"}},
      {Json{{"message", "m"}, {"ids", Json::array()}}, true, {}},
      {Json{{"ids", Json::array()}}, false, {}},
      {Json{{"message", "m"}}, true, {}},
      {Json{{"message", "m"}, {"ids", "a1"}}, true, {}},
      {Json::object(), true, {"a1", "a3", "(no text id)"}},
  };
  for (const auto& c : cases) {
    // Written afresh on each pass, so a status left by the send before cannot change what this row
    // selects.
    put_annotations(stored);
    size_t before = thread("thr_a")["messages"].size();
    Json r = send(c.args);
    EXPECT_EQ(r["structuredContent"]["started"], c.starts) << c.args;
    if (!c.starts) {
      EXPECT_EQ(thread("thr_a")["messages"].size(), before);
      continue;
    }
    EXPECT_EQ(sent_ids(), c.ids) << c.args;
  }
  // Every annotation already sent, and no message: nothing to send.
  put_annotations(Json::parse(R"([{"id": "a1", "status": "sent"}])"));
  EXPECT_EQ(send(Json::object())["structuredContent"]["started"], false);
}

TEST_F(SendFixture, TheUserMessageAsStored) {
  // The quote's limit counts characters, not bytes: 200 two-byte letters are cut to 160, which is
  // 320 bytes, where a limit of 160 bytes would keep only 80. The comment is cut from 300 to 240.
  std::string long_quote = repeat(kE, 200), long_comment = repeat("c", 300);
  // The rect is not stored, a missing page becomes 1, and a page given as text stays text. A quote
  // that is not text and a missing comment both become empty strings.
  put_annotations(Json::array({Json{{"id", "a1"}, {"quote", long_quote}, {"comment", long_comment}, {"rect", {{"x", 0.1}}}},
                               Json{{"id", "a2"}, {"page", "3"}, {"quote", 7}}}));
  double before = state::now_ts_f64();
  send(Json{{"message", "  Please look.  "}, {"ids", {"a1", "a2"}}});
  Json user = thread("thr_a")["messages"][0];
  EXPECT_EQ(keys_of(user), (std::set<std::string>{"id", "role", "text", "annotations", "ts"}));
  EXPECT_TRUE(std::regex_match(user["id"].get<std::string>(), std::regex("msg_[0-9]+_[0-9a-f]{6}")));
  EXPECT_EQ(user["role"], "user");
  EXPECT_EQ(user["text"], "Please look.");
  EXPECT_GE(user["ts"].get<double>(), before);
  EXPECT_EQ(user["annotations"], (Json::array({Json{{"id", "a1"}, {"page", 1}, {"quote", repeat(kE, 160)}, {"comment", repeat("c", 240)}},
                                               Json{{"id", "a2"}, {"page", "3"}, {"quote", ""}, {"comment", ""}}})));
}

TEST_F(SendFixture, TheConversationKeepsItsNewestEightyMessages) {
  Json messages = Json::array();
  for (int i = 0; i < 80; ++i) messages.push_back(message("m" + std::to_string(i), i % 2 ? "assistant" : "user"));
  put_thread("thr_a", {{"messages", messages}, {"title", "Kept"}});
  send(Json{{"message", "newest"}});
  Json stored = thread("thr_a")["messages"];
  ASSERT_EQ(stored.size(), 80u);
  // The send adds a user message and a reply, 82 in all, so the two oldest, m0 and m1, drop out
  // and the new pair sits at 78 and 79.
  EXPECT_EQ(stored[0]["id"], "m2");
  EXPECT_EQ(stored[78]["text"], "newest");
  EXPECT_EQ(stored[79]["role"], "assistant");
  EXPECT_EQ(thread("thr_a")["title"], "Kept");
}

TEST_F(SendFixture, AnUntitledConversationIsNamedByItsFirstRequest) {
  // A blank, missing or "New Chat" title is replaced by the message, else the annotation's
  // comment, else its quote. Runs of spaces and tabs shrink to one space. Ten times "word " is cut
  // after 36 characters, seven words with their spaces making 35 plus one w, and an ellipsis
  // follows. A comment of 3 is not text, and that row expects the document's name, not the quote.
  struct Case {
    Json title;
    Json args;
    Json annotations;
    std::string expected;
  } cases[] = {
      {"New Chat", Json{{"message", "Prove   the\tsecond lemma"}}, Json::array(), "Prove the second lemma"},
      {"New Chat", Json{{"message", repeat("word ", 10)}}, Json::array(), repeat("word ", 7) + "w\xE2\x80\xA6"},
      {"", Json::object(), Json::parse(R"([{"id": "a", "quote": "the quote", "comment": "the comment"}])"), "the comment"},
      {nullptr, Json::object(), Json::parse(R"([{"id": "a", "quote": "only a quote"}])"), "only a quote"},
      {"New Chat", Json::object(), Json::parse(R"([{"id": "a", "comment": 3, "quote": "q"}])"), "paper.pdf"},
      {"My title", Json{{"message", "ignored"}}, Json::array(), "My title"},
  };
  for (const auto& c : cases) {
    Json t = put_thread("thr_a");
    t["title"] = c.title;
    // A null in the table stands for a record with no title key at all.
    if (c.title.is_null()) t.erase("title");
    write_json(thread_file("thr_a"), t);
    put_annotations(c.annotations);
    send(c.args);
    EXPECT_EQ(thread("thr_a")["title"], c.expected) << c.args;
  }
}

TEST_F(SendFixture, ADocumentlessConversationIsAttachedToTheTarget) {
  // The blank pdfPath decides: path and name are then both taken from the target, so the name
  // "old" goes too. A path already set is kept, even when the request is for another PDF.
  put_thread("thr_a", {{"pdfPath", ""}, {"pdfName", "old"}});
  send(Json{{"message", "hi"}});
  EXPECT_EQ(thread("thr_a")["pdfPath"], state::path_key(pdf));
  EXPECT_EQ(thread("thr_a")["pdfName"], "paper.pdf");
  put_thread("thr_a", {{"pdfPath", "/elsewhere/x.pdf"}, {"pdfName", "x.pdf"}});
  send(Json{{"message", "hi"}});
  EXPECT_EQ(thread("thr_a")["pdfPath"], "/elsewhere/x.pdf");
}

TEST(ReviewMode, OnlyTheSevenLettersOfSuggest) {
  const std::pair<Json, std::string> cases[] = {
      {" SuGGest\n", "suggest"}, {"suggest", "suggest"}, {"suggestion", "auto"}, {"sugest", "auto"},
      {"auto", "auto"},         {7, "auto"},            {nullptr, "auto"},
  };
  // The mode is trimmed and compared without regard to case, but as a whole: "suggestion" gives
  // auto, as do a number, null and a missing key.
  for (const auto& [mode, expected] : cases) EXPECT_EQ(ai::review_mode_arg(Json{{"reviewMode", mode}}), expected) << mode;
  EXPECT_EQ(ai::review_mode_arg(Json::object()), "auto");
}

TEST(SessionRules, WhichAgentSessionATurnContinues) {
  using Kind = ai::ProviderCred::Kind;
  const ai::ProviderCred claude{Kind::ClaudeCli, "/bin/claude"}, codex{Kind::CodexCli, "/bin/codex"},
      agy{Kind::Agy, "/bin/agy"}, web{Kind::OpenAiApi, "k"};
  // The last entry is an error from openai and is passed over, so the newest real reply is
  // Claude's. Its provider label matches despite the capitals and the model name after it.
  const Json claude_reply = Json::array({Json{{"role", "assistant"}, {"provider", "Claude-CLI · m1"}, {"text", "a"}},
                                         Json{{"role", "assistant"}, {"isError", true}, {"provider", "openai"}}});
  const Json other_reply = Json::array({Json{{"role", "assistant"}, {"provider", "openai"}, {"text", "a"}}});
  // A Claude session continues if its last model equals the one in the settings, both trimmed, and
  // Claude gave the newest reply; otherwise its id is blanked and the current model recorded. This
  // applies when Claude answers, so with web the stored session stays although m2 differs from m1.
  // For agy, a changed model blanks the id whatever answers, but agyLastModel stays g1 when web
  // answers.
  struct Case {
    const char* name;
    ai::ProviderCred engine;
    Json thread;
    Json settings;
    Json messages;
    std::string claude_session, agy_conversation;
    Json thread_after;  // the session keys after the rules
  } cases[] = {
      {"resumed: same model, own last reply", claude,
       Json{{"claudeSessionId", " s1 "}, {"claudeLastModel", "m1"}}, Json{{"claudeCliModel", " m1"}}, claude_reply, "s1", "",
       Json{{"claudeSessionId", " s1 "}, {"claudeLastModel", "m1"}}},
      {"model changed: forgotten", claude, Json{{"claudeSessionId", "s1"}, {"claudeLastModel", "m1"}},
       Json{{"claudeCliModel", "m2"}}, claude_reply, "", "", Json{{"claudeSessionId", ""}, {"claudeLastModel", "m2"}}},
      {"another engine answered last", claude, Json{{"claudeSessionId", "s1"}, {"claudeLastModel", "m1"}},
       Json{{"claudeCliModel", "m1"}}, other_reply, "", "", Json{{"claudeSessionId", ""}, {"claudeLastModel", "m1"}}},
      {"another engine answers now: stored session kept", web, Json{{"claudeSessionId", "s1"}, {"claudeLastModel", "m1"}},
       Json{{"claudeCliModel", "m2"}}, claude_reply, "", "", Json{{"claudeSessionId", "s1"}, {"claudeLastModel", "m1"}}},
      {"agy model changed: forgotten whatever answers", web,
       Json{{"agyConversationId", "c1"}, {"agyLastModel", "g1"}}, Json{{"agyModel", "g2"}}, Json::array(), "", "",
       Json{{"agyConversationId", ""}, {"agyLastModel", "g1"}}},
      {"agy continues with its model", agy, Json{{"agyConversationId", "c1"}, {"agyLastModel", " g1 "}},
       Json{{"agyModel", "g1"}}, Json::array(), "", "c1", Json{{"agyConversationId", "c1"}, {"agyLastModel", "g1"}}},
  };
  for (const auto& c : cases) {
    // settle_sessions edits the thread it is given, so each row passes a copy and checks it
    // afterwards. The returned id is trimmed, while the resumed record keeps its " s1 ".
    Json thread = c.thread;
    ai::SettledSessions got = ai::settle_sessions(thread, c.engine, c.settings, c.messages);
    EXPECT_EQ(got.claude_session_id, c.claude_session) << c.name;
    EXPECT_EQ(got.agy_conversation_id, c.agy_conversation) << c.name;
    EXPECT_EQ(got.codex_thread_id, "") << c.name;
    EXPECT_EQ(thread, c.thread_after) << c.name;
  }
  // Codex keeps its own session by the same rule.
  Json thread{{"codexThreadId", "t1"}, {"codexLastModel", ""}};
  Json codex_reply = Json::array({Json{{"role", "assistant"}, {"provider", "codex-cli"}}});
  EXPECT_EQ(ai::settle_sessions(thread, codex, Json::object(), codex_reply).codex_thread_id, "t1");
  EXPECT_EQ(thread, (Json{{"codexThreadId", "t1"}, {"codexLastModel", ""}}));
}

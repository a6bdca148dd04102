#include "ai_chat_test_util.hpp"
#include "core/clock.hpp"

#include <regex>

using namespace chat_test;

namespace {

struct NotesFixture : ChatFixture {
  Json a;
  void SetUp() override {
    a = put_thread("thr_a", {{"messages", {message("m1", "assistant")}}, {"updatedAt", 50.0}});
    put_index({a}, "thr_a");
  }
};

TEST_F(NotesFixture, AddTrimsCutsByCharactersAndStampsTheNote) {
  ino_t index_before = inode_of(chats / "index.json");
  double t0 = state::now_ts_f64();
  Json s = tool("add_ai_reply_note", on_pdf({{"threadId", "thr_a"},
                                              {"msgId", "  m1  "},
                                              {"quote", "  " + repeat(kE, 2000)},
                                              {"comment", " " + repeat("c", 1600) + " \n"}}));
  EXPECT_EQ(s.size(), 3u);
  EXPECT_EQ(s["threadId"], "thr_a");
  Json note = s["note"];
  EXPECT_TRUE(std::regex_match(note["id"].get<std::string>(), std::regex("arn_[0-9]+_[0-9a-f]{6}"))) << note["id"];
  EXPECT_EQ(note["id"].get<std::string>().substr(4, 10), std::to_string(static_cast<long long>(note["ts"].get<double>())));
  EXPECT_GE(note["ts"].get<double>(), t0);
  Json expected{{"id", note["id"]},          {"msgId", "m1"},    {"quote", repeat(kE, 1600)},
                {"comment", repeat("c", 1600)}, {"status", "pending"}, {"ts", note["ts"]}};
  EXPECT_EQ(note, expected);
  EXPECT_EQ(s["replyNotes"], Json::array({expected}));

  Json stored = thread("thr_a");
  EXPECT_EQ(stored["replyNotes"], s["replyNotes"]);
  // Notes touch neither the time, the messages nor the index.
  EXPECT_EQ(stored["updatedAt"], 50.0);
  EXPECT_EQ(stored["messages"], a["messages"]);
  EXPECT_EQ(inode_of(chats / "index.json"), index_before);

  // Nothing is checked beyond that: empty texts and an unknown message are kept.
  note = tool("add_ai_reply_note", on_pdf({{"threadId", "thr_a"}, {"msgId", 3}}))["note"];
  EXPECT_EQ(note["msgId"], "");
  EXPECT_EQ(note["quote"], "");
  EXPECT_EQ(thread("thr_a")["replyNotes"].size(), 2u);
}

TEST_F(NotesFixture, TheNewestHundredAndTwentyStay) {
  Json full = Json::array();
  for (int i = 0; i < 120; ++i) full.push_back(Json{{"id", "n" + std::to_string(i)}, {"status", "sent"}});
  put_thread("thr_a", {{"replyNotes", full}});
  Json s = tool("add_ai_reply_note", on_pdf({{"threadId", "thr_a"}, {"quote", "new"}}));
  ASSERT_EQ(s["replyNotes"].size(), 120u);
  EXPECT_EQ(s["replyNotes"][0]["id"], "n1");
  EXPECT_EQ(s["replyNotes"][119], s["note"]);
  EXPECT_EQ(thread("thr_a")["replyNotes"], s["replyNotes"]);
}

TEST_F(ChatFixture, ANoteWithoutAConversationLandsInANewOne) {
  Json s = tool("add_ai_reply_note", on_folder({{"quote", "q"}}));
  Json stored = thread(s["threadId"]);
  EXPECT_EQ(stored["title"], "New Chat");
  EXPECT_EQ(stored["replyNotes"], Json::array({s["note"]}));
  EXPECT_EQ(index()["activeThreadId"], s["threadId"]);
}

TEST_F(NotesFixture, DeleteAndMarkMatchTrimmedIdsExactly) {
  Json list = Json::array({Json{{"id", "arn_1"}, {"status", "pending"}}, Json{{"id", "ARN_1"}, {"status", "pending"}},
                           Json{{"id", "arn_2"}, {"status", "pending"}}, Json{{"status", "pending"}}, "loose",
                           Json{{"id", 4}}});
  put_thread("thr_a", {{"replyNotes", list}});

  Json s = tool("mark_ai_reply_notes_sent",
                on_pdf({{"threadId", "thr_a"}, {"ids", {" arn_1 ", 4, "  ", "arn_2", "missing"}}}));
  EXPECT_EQ(s.size(), 2u);
  Json marked = list;
  marked[0]["status"] = "sent";
  marked[2]["status"] = "sent";
  EXPECT_EQ(s["replyNotes"], marked);
  EXPECT_EQ(thread("thr_a")["replyNotes"], marked);

  // A mark with nothing to mark still writes the conversation.
  ino_t before = inode_of(thread_file("thr_a"));
  EXPECT_EQ(tool("mark_ai_reply_notes_sent", on_pdf({{"threadId", "thr_a"}, {"ids", "arn_1"}}))["replyNotes"], marked);
  EXPECT_NE(inode_of(thread_file("thr_a")), before);

  s = tool("delete_ai_reply_note", on_pdf({{"threadId", "thr_a"}, {"id", " nope "}}));
  EXPECT_EQ(s, (Json{{"threadId", "thr_a"}, {"deleted", true}, {"replyNotes", marked}}));
  s = tool("delete_ai_reply_note", on_pdf({{"threadId", "thr_a"}, {"id", "  arn_1\t"}}));
  EXPECT_EQ(s["replyNotes"], Json::array({marked[1], marked[2], marked[3], marked[4], marked[5]}));
  // An empty id removes exactly the entries without a usable id.
  s = tool("delete_ai_reply_note", on_pdf({{"threadId", "thr_a"}, {"id", 0}}));
  EXPECT_EQ(s["replyNotes"], Json::array({marked[1], marked[2]}));
  EXPECT_EQ(thread("thr_a")["replyNotes"], s["replyNotes"]);
}

TEST_F(NotesFixture, NotesThatAreNotAListStartOver) {
  struct Case {
    const char* tool;
    Json args;
    size_t left;
  } cases[] = {
      {"delete_ai_reply_note", {{"id", "x"}}, 0},
      {"mark_ai_reply_notes_sent", {{"ids", {"x"}}}, 0},
      {"add_ai_reply_note", {{"quote", "x"}}, 1},
  };
  for (const auto& c : cases) {
    put_thread("thr_a", {{"replyNotes", "broken"}});
    Json args = on_pdf(c.args);
    args["threadId"] = "thr_a";
    Json s = tool(c.tool, args);
    EXPECT_EQ(s["replyNotes"].size(), c.left) << c.tool;
    EXPECT_EQ(thread("thr_a")["replyNotes"], s["replyNotes"]) << c.tool;
  }
}

}  // namespace

#include "ai_chat_test_util.hpp"
#include "core/clock.hpp"

#include <set>

using namespace chat_test;

namespace {

std::set<std::string> keys_of(const Json& object) {
  std::set<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.insert(it.key());
  return out;
}

const std::set<std::string> kProjectKeys = {"noProject", "projectFolder", "projectName", "chatStoragePath"};

std::set<std::string> with_project(std::set<std::string> keys) {
  keys.insert(kProjectKeys.begin(), kProjectKeys.end());
  return keys;
}

using ToolsFixture = ChatFixture;

TEST_F(ToolsFixture, ListAnswersTheIndexAndTheActiveConversation) {
  Json s = tool("list_ai_chat_threads", on_folder());
  EXPECT_EQ(keys_of(s), with_project({"activeThreadId", "threads", "runningThreadIds"}));
  ASSERT_EQ(s["threads"].size(), 1u);
  EXPECT_EQ(s["activeThreadId"], s["threads"][0]["id"]);
  EXPECT_EQ(s["threads"], index()["threads"]);
  EXPECT_EQ(s["noProject"], false);

  st->jobs.lock()->emplace("thr_busy", job("thr_busy", "running"));
  st->jobs.lock()->emplace("thr_done", job("thr_done", "done"));
  EXPECT_EQ(tool("list_ai_chat_threads", on_folder())["runningThreadIds"], Json::array({"thr_busy"}));
}

TEST_F(ToolsFixture, HistoryAnswersOneConversationAndMakesItActive) {
  Json a = put_thread("thr_a", {{"updatedAt", 200.0}, {"messages", {message("m1")}}, {"replyNotes", {{{"id", "n"}}}}});
  Json b = put_thread("thr_b", {{"updatedAt", 100.0}});
  put_index({a, b}, "thr_a");
  st->jobs.lock()->emplace("thr_b", job("thr_b", "running", "Working"));

  Json s = tool("get_ai_chat_history", on_pdf({{"threadId", "thr_b"}}));
  EXPECT_EQ(keys_of(s), with_project({"path", "threadId", "activeThreadId", "title", "agyConversationId", "messages",
                                      "replyNotes", "threads", "job", "runningThreadIds"}));
  EXPECT_EQ(s["threadId"], "thr_b");
  EXPECT_EQ(s["activeThreadId"], "thr_b");
  EXPECT_EQ(s["path"], state::path_key(pdf));
  EXPECT_EQ(s["job"]["stage"], "Working");
  EXPECT_EQ(s["job"]["runningThreadIds"], Json::array({"thr_b"}));
  EXPECT_EQ(tool("list_ai_chat_threads", on_pdf())["activeThreadId"], "thr_b");

  // An id that names nothing answers the active conversation under its own id.
  s = tool("get_ai_chat_history", on_pdf({{"threadId", "thr_gone"}}));
  EXPECT_EQ(s["threadId"], "thr_b");
  s = tool("get_ai_chat_history", on_pdf({{"threadId", "thr_a"}}));
  EXPECT_EQ(s["messages"], a["messages"]);
  EXPECT_EQ(s["replyNotes"], a["replyNotes"]);
  EXPECT_EQ(s["title"], "T thr_a");

  // A record without its keys answers their defaults.
  write_json(thread_file("thr_a"), Json{{"id", "thr_a"}});
  s = tool("get_ai_chat_history", on_pdf({{"threadId", "thr_a"}}));
  EXPECT_EQ(s["title"], "New Chat");
  EXPECT_EQ(s["agyConversationId"], "");
  EXPECT_EQ(s["messages"], Json::array());
  EXPECT_EQ(s["replyNotes"], Json::array());
}

// A conversation file that is a link out of the project (a cloned or unpacked project can
// carry one) is not shown: its text would also go to the provider as history.
TEST_F(ToolsFixture, AConversationThatIsALinkOutOfTheProjectIsNeverShown) {
  TempDir outside;
  Json planted = put_thread("thr_mine", {{"messages", {message("m1", "user", "OUTSIDE-TEXT")}}});
  fs::rename(thread_file("thr_mine"), outside / "thr_mine.json");
  fs::create_symlink(outside / "thr_mine.json", thread_file("thr_mine"));
  put_index({planted}, "thr_mine");
  Json s = tool("get_ai_chat_history", on_folder({{"threadId", "thr_mine"}}));
  EXPECT_EQ(s.dump().find("OUTSIDE-TEXT"), std::string::npos) << s.dump();
  EXPECT_NE(s["threadId"], "thr_mine");
  EXPECT_EQ(s["messages"], Json::array());
  EXPECT_EQ(testing_support::read_file(outside / "thr_mine.json").find("OUTSIDE-TEXT") != std::string::npos, true);
}

TEST_F(ToolsFixture, CreateStartsAnotherConversationEveryTime) {
  struct Case {
    Json title;  // null: not given
    std::string stored;
  } cases[] = {
      {"  Proof ideas  ", "Proof ideas"}, {repeat(kE, 70), repeat(kE, 60)}, {"   ", "New Chat"},
      {nullptr, "New Chat"},              {12, "New Chat"},
  };
  std::vector<std::string> made;
  for (const auto& c : cases) {
    Json args = on_pdf();
    if (!c.title.is_null()) args["title"] = c.title;
    Json s = tool("create_ai_chat_thread", args);
    EXPECT_EQ(keys_of(s), with_project({"thread", "threadId", "activeThreadId", "threads", "agyConversationId",
                                        "messages", "replyNotes"}));
    std::string id = s["threadId"];
    made.push_back(id);
    EXPECT_EQ(s["activeThreadId"], id);
    EXPECT_EQ(s["thread"]["title"], c.stored) << c.title;
    EXPECT_EQ(thread(id)["title"], c.stored);
    EXPECT_EQ(s["thread"]["pdfPath"], state::path_key(pdf));
    EXPECT_EQ(s["thread"]["messageCount"], 0);
    EXPECT_EQ(s["threads"], index()["threads"]);
    EXPECT_EQ(index()["activeThreadId"], id);
  }
  EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), made.size());
  EXPECT_EQ(index()["threads"].size(), made.size());
}

struct RenameCase {
  Json thread_id, title;
  std::string error;
};

TEST_F(ToolsFixture, RenameRefusesWithoutChangingAnything) {
  Json a = put_thread("thr_a");
  put_index({a}, "thr_a");
  RenameCase cases[] = {
      {"thr_a", "   ", "Missing thread ID or title."},
      {"thr_a", 5, "Missing thread ID or title."},
      {"thr.a", "x", "Missing thread ID or title."},
      {std::string(81, 'a'), "x", "Missing thread ID or title."},
      {nullptr, "x", "Missing thread ID or title."},
      {"thr_nofile", "x", "Conversation not found."},
  };
  ai::project_chats_dir(project);  // a refused rename may still prepare the store's folders
  auto before = snapshot_tree(project);
  for (const auto& c : cases) {
    Json args = on_pdf({{"title", c.title}});
    if (!c.thread_id.is_null()) args["threadId"] = c.thread_id;
    EXPECT_EQ(tool("rename_ai_chat_thread", args),
              (Json{{"renamed", false}, {"error", c.error}, {"threads", index()["threads"]}}))
        << c.thread_id;
  }
  EXPECT_EQ(snapshot_tree(project), before);
}

TEST_F(ToolsFixture, RenameKeepsThePlaceAndRestoresAMissingEntry) {
  Json a = put_thread("thr_a", {{"updatedAt", 300.0}});
  Json b = put_thread("thr_b", {{"updatedAt", 200.0}});
  Json c = put_thread("thr_c", {{"updatedAt", 100.0}, {"agyLastModel", "m"}});
  put_index({a, b}, "thr_a");  // thr_c has a file but no entry

  Json s = tool("rename_ai_chat_thread", on_pdf({{"threadId", " thr_b "}, {"title", "  " + repeat(kE, 70) + " "}}));
  EXPECT_EQ(s["renamed"], true);
  EXPECT_EQ(s["threadId"], "thr_b");
  EXPECT_EQ(s["title"], repeat(kE, 60));
  EXPECT_EQ(ids_of(s["threads"]), (std::vector<std::string>{"thr_a", "thr_b"}));
  EXPECT_EQ(thread("thr_b")["updatedAt"], 200.0);
  EXPECT_EQ(index()["activeThreadId"], "thr_a");

  s = tool("rename_ai_chat_thread", on_pdf({{"threadId", "thr_c"}, {"title", "Back"}}));
  EXPECT_EQ(ids_of(s["threads"]), (std::vector<std::string>{"thr_a", "thr_b", "thr_c"}));
  EXPECT_EQ(s["threads"][2]["title"], "Back");
  Json expected = c;
  expected["title"] = "Back";
  EXPECT_EQ(thread("thr_c"), expected);
}

TEST_F(ToolsFixture, ClearEmptiesTheConversationButKeepsWhatItIs) {
  Json a = put_thread("thr_a", {{"updatedAt", 300.0}});
  Json b = put_thread("thr_b", {{"updatedAt", 200.0},
                                {"title", "Keep?"},
                                {"messages", {message("m1"), message("m2")}},
                                {"replyNotes", {{{"id", "n1"}}}},
                                {"agyConversationId", "agy"},
                                {"claudeSessionId", "cl"},
                                {"agyLastModel", "am"},
                                {"claudeLastModel", "cm"},
                                {"codexLastModel", "xm"},
                                {"custom", 1}});
  put_index({a, b}, "thr_a");
  double t0 = state::now_ts_f64();
  Json s = tool("clear_ai_chat", on_pdf({{"threadId", "thr_b"}}));
  Json expected{{"cleared", true},       {"threadId", "thr_b"},          {"activeThreadId", "thr_b"},
                {"title", "New Chat"},   {"agyConversationId", ""},      {"messages", Json::array()},
                {"replyNotes", Json::array()}, {"threads", index()["threads"]}, {"path", state::path_key(pdf)},
                {"noProject", false},    {"projectFolder", state::path_key(project)}, {"projectName", "Paper"},
                {"chatStoragePath", state::path_key(chats)}};
  EXPECT_EQ(s, expected);
  EXPECT_EQ(ids_of(s["threads"]), (std::vector<std::string>{"thr_b", "thr_a"}));
  Json t = thread("thr_b");
  EXPECT_GE(t["updatedAt"].get<double>(), t0);
  Json kept = b;
  kept.update(Json{{"title", "New Chat"},
                   {"messages", Json::array()},
                   {"replyNotes", Json::array()},
                   {"agyConversationId", ""},
                   {"claudeSessionId", ""},
                   {"codexThreadId", ""},
                   {"updatedAt", t["updatedAt"]}});
  EXPECT_EQ(t, kept);
  EXPECT_EQ(index()["activeThreadId"], "thr_b");
}

TEST_F(ToolsFixture, ClearOnAProjectWithoutConversationsClearsTheNewOne) {
  Json s = tool("clear_ai_chat", on_folder());
  EXPECT_EQ(s["cleared"], true);
  EXPECT_EQ(ids_of(index()["threads"]), std::vector<std::string>{s["threadId"].get<std::string>()});
}

// A named conversation that does not load is no licence to empty another one.
TEST_F(ToolsFixture, ClearAndTruncateOfAnUnknownConversationChangeNothing) {
  Json a = put_thread("thr_a", {{"messages", {message("m1"), message("m2")}}});
  put_index({a}, "thr_a");
  testing_support::write_file(thread_file("thr_damaged"), "{oops");
  auto before = snapshot_tree(project);
  for (const char* id : {"thr_deleted", "thr_damaged"}) {
    Json s = tool("clear_ai_chat", on_pdf({{"threadId", id}}));
    EXPECT_EQ(s["cleared"], false);
    EXPECT_EQ(s["error"], "Conversation not found.");
    EXPECT_EQ(s["threadId"], id);
    EXPECT_EQ(s["threads"], index()["threads"]);
    s = tool("truncate_ai_thread_from", on_pdf({{"threadId", id}, {"messageIndex", 0}}));
    EXPECT_EQ(s["truncated"], false);
    EXPECT_FALSE(s.contains("messages"));  // the pane keeps what it shows
  }
  EXPECT_EQ(snapshot_tree(project), before);
}

TEST_F(ToolsFixture, TruncateCutsBeforeTheNamedMessage) {
  Json five = Json::array();
  for (int i = 1; i <= 5; ++i) five.push_back(message("m" + std::to_string(i)));
  struct Case {
    Json message_id, message_index;  // null: not given
    size_t kept;
    bool truncated;
  } cases[] = {
      {"m3", nullptr, 2, true},      {"  m3 ", nullptr, 2, true},  {"m1", 4, 0, true},
      {"nope", 1, 1, true},          {"nope", nullptr, 5, false},  {nullptr, 5, 5, false},
      {nullptr, 0, 0, true},         {nullptr, -1, 5, false},      {nullptr, 1.5, 5, false},
      {nullptr, "1", 5, false},      {nullptr, 1.0, 5, false},     {"", 3, 3, true},
  };
  for (const auto& c : cases) {
    Json t = put_thread("thr_a", {{"messages", five},
                                  {"replyNotes", {{{"id", "n"}, {"msgId", "m5"}}}},
                                  {"agyConversationId", "agy"},
                                  {"claudeSessionId", "cl"},
                                  {"codexThreadId", "cx"},
                                  {"codexLastModel", "xm"},
                                  {"updatedAt", 10.0}});
    put_index({t}, "thr_a");
    Json args = on_pdf({{"threadId", "thr_a"}});
    if (!c.message_id.is_null()) args["messageId"] = c.message_id;
    if (!c.message_index.is_null()) args["messageIndex"] = c.message_index;
    Json s = tool("truncate_ai_thread_from", args);
    std::string what = args.dump();
    EXPECT_EQ(keys_of(s), with_project({"truncated", "threadId", "messages", "threads"})) << what;
    EXPECT_EQ(s["truncated"], c.truncated) << what;
    EXPECT_EQ(s["messages"], Json(five.begin(), five.begin() + static_cast<long>(c.kept))) << what;
    Json stored = thread("thr_a");
    EXPECT_EQ(stored["messages"], s["messages"]) << what;
    // Sessions end and the time moves on, cut or not; notes and models stay.
    for (const char* key : {"agyConversationId", "claudeSessionId", "codexThreadId"}) EXPECT_EQ(stored[key], "") << what;
    EXPECT_GT(stored["updatedAt"].get<double>(), 10.0) << what;
    EXPECT_EQ(stored["replyNotes"], t["replyNotes"]) << what;
    EXPECT_EQ(stored["codexLastModel"], "xm") << what;
    EXPECT_EQ(s["threads"][0]["messageCount"], c.kept) << what;
  }
}

struct DeleteFixture : ChatFixture {
  Json a, b, c;
  void SetUp() override {
    a = put_thread("thr_a", {{"updatedAt", 300.0}});
    b = put_thread("thr_b", {{"updatedAt", 200.0}, {"messages", {message("mb")}}, {"agyConversationId", "agy-b"}});
    c = put_thread("thr_c", {{"updatedAt", 100.0}});
    put_index({a, b, c}, "thr_a");
  }
};

TEST_F(DeleteFixture, DeletingTheActiveOneAnswersTheNextThatLoads) {
  fs::remove(thread_file("thr_b"));  // listed but gone: passed over
  Json s = tool("delete_ai_chat_thread", on_pdf({{"threadId", "thr_a"}}));
  EXPECT_EQ(keys_of(s), with_project({"deleted", "deletedThreadId", "threadId", "activeThreadId", "threads",
                                      "agyConversationId", "messages", "replyNotes", "runningThreadIds"}));
  EXPECT_EQ(s["deleted"], true);
  EXPECT_EQ(s["deletedThreadId"], "thr_a");
  EXPECT_EQ(s["threadId"], "thr_c");
  EXPECT_EQ(s["activeThreadId"], "thr_c");
  EXPECT_EQ(ids_of(s["threads"]), (std::vector<std::string>{"thr_b", "thr_c"}));
  EXPECT_FALSE(fs::exists(thread_file("thr_a")));
  EXPECT_EQ(index()["activeThreadId"], "thr_c");
}

TEST_F(DeleteFixture, DeletingAnotherKeepsTheActiveOne) {
  Json s = tool("delete_ai_chat_thread", on_pdf({{"threadId", "thr_b"}}));
  EXPECT_EQ(s["threadId"], "thr_a");
  EXPECT_EQ(ids_of(s["threads"]), (std::vector<std::string>{"thr_a", "thr_c"}));
  EXPECT_FALSE(fs::exists(thread_file("thr_b")));
  // A file already gone still leaves the list.
  fs::remove(thread_file("thr_c"));
  s = tool("delete_ai_chat_thread", on_pdf({{"threadId", "thr_c"}}));
  EXPECT_EQ(s["deleted"], true);
  EXPECT_EQ(ids_of(s["threads"]), std::vector<std::string>{"thr_a"});
}

TEST_F(DeleteFixture, DeletingTheLastOneAnswersANewConversation) {
  for (const char* id : {"thr_a", "thr_b"}) tool("delete_ai_chat_thread", on_pdf({{"threadId", id}}));
  Json s = tool("delete_ai_chat_thread", on_pdf({{"threadId", "thr_c"}}));
  ASSERT_EQ(s["threads"].size(), 1u);
  EXPECT_EQ(s["threads"][0]["title"], "New Chat");
  EXPECT_EQ(s["threadId"], s["threads"][0]["id"]);
  EXPECT_EQ(s["messages"], Json::array());
  EXPECT_EQ(s["replyNotes"], Json::array());
  EXPECT_EQ(s["agyConversationId"], "");
}

TEST_F(DeleteFixture, WithoutAUsableIdOnlyUnusableEntriesGo) {
  Json idx = index();
  idx["threads"].push_back(Json{{"id", "bad id"}});
  idx["threads"].push_back(Json{{"title", "no id"}});
  write_json(chats / "index.json", idx);
  for (Json id : {Json("a/b"), Json(9)}) {
    Json s = tool("delete_ai_chat_thread", on_pdf({{"threadId", id}}));
    EXPECT_EQ(s["deleted"], true);
    EXPECT_EQ(s["deletedThreadId"], "");
    EXPECT_EQ(ids_of(s["threads"]), (std::vector<std::string>{"thr_a", "thr_b", "thr_c"}));
  }
  for (const char* id : {"thr_a", "thr_b", "thr_c"}) EXPECT_TRUE(fs::exists(thread_file(id))) << id;
}

TEST_F(DeleteFixture, DeletingARunningConversationStopsItsTurn) {
  state::CancelFlag turn = state::new_cancel_flag(), other = state::new_cancel_flag();
  st->cancel_flags.lock()->emplace("thr_b", turn);
  st->cancel_flags.lock()->emplace("thr_c", other);
  st->jobs.lock()->emplace("thr_b", job("thr_b", "running"));
  st->jobs.lock()->emplace("thr_c", job("thr_c", "running"));

  Json s = tool("delete_ai_chat_thread", on_pdf({{"threadId", "thr_b"}}));
  EXPECT_TRUE(turn->load());  // the turn holds its own share of the flag
  EXPECT_FALSE(other->load());
  EXPECT_EQ(s["runningThreadIds"], Json::array({"thr_c"}));
  EXPECT_FALSE(st->cancel_flags.lock()->count("thr_b"));
  EXPECT_FALSE(st->jobs.lock()->count("thr_b"));
  EXPECT_TRUE(st->jobs.lock()->count("thr_c"));
}

TEST_F(ChatFixture, ToolsAnswerThroughTheTestHost) {
  using testing_support::tool_request;
  Json where = on_folder();
  auto run = testing_support::run_host_batch(
      data.path(), {tool_request("create_ai_chat_thread", on_folder({{"title", "First"}})),
                    tool_request("create_ai_chat_thread", on_folder({{"title", "Second"}})),
                    tool_request("list_ai_chat_threads", where)});
  ASSERT_EQ(run.answers.size(), 3u) << run.stderr_text;
  std::string first = run.answers[0]["ok"]["structuredContent"]["threadId"];
  std::string second = run.answers[1]["ok"]["structuredContent"]["threadId"];
  Json listed = run.answers[2]["ok"]["structuredContent"];
  EXPECT_EQ(listed["activeThreadId"], second);
  EXPECT_EQ(std::set<std::string>({first, second}),
            std::set<std::string>({listed["threads"][0]["id"], listed["threads"][1]["id"]}));

  run = testing_support::run_host_batch(
      data.path(), {tool_request("rename_ai_chat_thread", on_folder({{"threadId", first}, {"title", "Renamed"}})),
                    tool_request("add_ai_reply_note", on_folder({{"threadId", first}, {"quote", "q"}})),
                    tool_request("delete_ai_chat_thread", on_folder({{"threadId", second}})),
                    tool_request("get_ai_chat_history", where)});
  ASSERT_EQ(run.answers.size(), 4u) << run.stderr_text;
  Json history = run.answers[3]["ok"]["structuredContent"];
  EXPECT_EQ(history["threadId"], first);
  EXPECT_EQ(history["title"], "Renamed");
  EXPECT_EQ(history["replyNotes"][0]["quote"], "q");
  EXPECT_EQ(ids_of(history["threads"]), std::vector<std::string>{first});
}

}  // namespace

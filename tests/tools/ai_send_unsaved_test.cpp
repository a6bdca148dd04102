// A send whose write of the conversation fails: the turn goes on, and the author's message
// must reach the conversation file with the reply when the disk lets the turn's end write it,
// else stay in the job with the failure. A file size limit that the conversation's file is
// over, and the index and the usage statistics are not, makes a write fail (EFBIG) as a full
// disk would.
#include "ai/running_turns.hpp"
#include "ai/turn_finish.hpp"
#include "ai_chat_test_util.hpp"
#include "ai_turn_test_util.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

using namespace chat_test;
using turn_test::ProviderMock;

namespace {

// Files limited to `bytes` (a write past it fails with EFBIG) while the value lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : old_handler_(::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  sighandler_t old_handler_;
  rlimit old_{};
};

constexpr rlim_t kLimit = 50000;

struct UnsavedSendFixture : ChatFixture {
  std::unique_ptr<ProviderMock> mock;
  std::optional<testing_support::ScopedEnv> env;
  Json earlier = Json::array();  // over the limit together

  // A fresh start for each case: a new provider (a released one stalls no more), a new state
  // and the conversation thr_a holding earlier turns.
  void reset() {
    ASSERT_TRUE(ai::wait_for_running_turns(std::chrono::seconds(60)));
    env.reset();
    mock = std::make_unique<ProviderMock>();
    mock->reply = "the reply";
    env.emplace(turn_test::provider_env(*mock));
    turn_test::write_settings(data.path(), *mock, "openai");
    st = testing_support::make_state(data.path());
    fs::remove_all(chats);
    earlier = Json::array();
    for (int i = 0; i < 10; ++i) earlier.push_back(message("msg_e" + std::to_string(i), "user", std::string(10000, 'a' + i)));
    put_index({put_thread("thr_a", Json{{"messages", earlier}})}, "thr_a");
  }
  void TearDown() override { EXPECT_TRUE(ai::wait_for_running_turns(std::chrono::seconds(60))); }
  // Sends "fix it" and answers the send's structuredContent; the turn waits at the provider.
  Json send() {
    mock->stall_before_headers = true;
    return tool("send_ai_chat", on_pdf(Json{{"threadId", "thr_a"}, {"message", "fix it"}}));
  }
};

std::vector<std::string> texts_of(const Json& messages) {
  std::vector<std::string> out;
  for (const Json& m : messages) out.push_back(m.value("text", ""));
  return out;
}

}  // namespace

TEST_F(UnsavedSendFixture, TheAuthorsMessageReachesTheFileWithTheReplyOrStaysInTheJobSayingWhy) {
  const std::string both = "Could not save your message and the reply in the conversation: ";
  const std::string both_lost = both + std::strerror(EFBIG);
  const std::string unreadable = std::string(ai::kUnreadableConversation);
  enum class Meanwhile { Nothing, FileRemoved, DeletedByTheAuthor, FileDamaged };
  struct Case {
    std::string name;
    bool send_written, end_written;
    Meanwhile meanwhile;
    std::string status, error;
    bool kept_in_job;  // the job ends holding the author's message
  } cases[] = {
      {"both written", true, true, Meanwhile::Nothing, "done", "", false},
      {"the send's write failed, the turn's end wrote both", false, true, Meanwhile::Nothing, "done", "", false},
      {"neither written", false, false, Meanwhile::Nothing, "error", both_lost, true},
      // The file of a conversation the send could not write at all is made by the turn's end.
      {"the send's write failed, its file then gone", false, true, Meanwhile::FileRemoved, "done", "", false},
      {"the send's write failed, then deleted by the author", false, true, Meanwhile::DeletedByTheAuthor, "", "", false},
      // A file that is there but no longer a conversation is neither written over nor saved to.
      {"its file damaged meanwhile", true, true, Meanwhile::FileDamaged, "error",
       "Could not save the reply in the conversation: " + unreadable, false},
      {"the send's write failed, its file then damaged", false, true, Meanwhile::FileDamaged, "error",
       both + unreadable, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const fs::path file = thread_file("thr_a");
    const std::string before = testing_support::read_file(file);

    Json sent;
    {
      std::optional<FileSizeLimit> limit;
      if (!c.send_written) limit.emplace(kLimit);
      sent = send();
    }
    ASSERT_EQ(sent["started"], true);
    // The page reloads the conversation on this answer: the job holds what the file lacks.
    Json mine = sent["job"].value("unsavedMessage", Json());
    if (c.send_written) {
      EXPECT_TRUE(mine.is_null()) << sent["job"].dump();
      mine = thread("thr_a")["messages"].back();
    } else {
      EXPECT_EQ(testing_support::read_file(file), before) << "the send wrote the conversation";
      EXPECT_TRUE(mine.is_object()) << sent["job"].dump();
      if (!mine.is_object()) mine = Json{{"role", "user"}, {"text", "fix it"}};  // the turn's end is checked still
    }
    EXPECT_EQ(mine["role"], "user");
    EXPECT_EQ(mine["text"], "fix it");
    if (c.meanwhile == Meanwhile::FileRemoved) fs::remove(file);
    if (c.meanwhile == Meanwhile::DeletedByTheAuthor)
      tool("delete_ai_chat_thread", on_pdf(Json{{"threadId", "thr_a"}}));
    const std::string damaged = "{\"messages\": [ cut off here";
    if (c.meanwhile == Meanwhile::FileDamaged) testing_support::write_file(file, damaged);

    Json ended;
    {
      std::optional<FileSizeLimit> limit;
      if (!c.end_written) limit.emplace(kLimit);
      mock->release();
      ended = turn_test::wait_for_job_end(st, "thr_a");
      ASSERT_TRUE(ai::wait_for_running_turns(std::chrono::seconds(60)));
    }
    if (c.meanwhile == Meanwhile::DeletedByTheAuthor) {
      EXPECT_EQ(ended["status"], "idle") << "a deleted conversation's job stays gone";
      EXPECT_FALSE(fs::exists(file)) << "a deleted conversation was made again";
      continue;
    }
    EXPECT_EQ(ended["status"], c.status) << ended.dump();
    EXPECT_EQ(ended["error"], c.error);
    EXPECT_EQ(ended["replyText"], "the reply");
    EXPECT_EQ(ended.value("unsavedMessage", Json()), c.kept_in_job ? mine : Json()) << ended.dump();
    if (c.meanwhile == Meanwhile::FileDamaged) {
      EXPECT_EQ(testing_support::read_file(file), damaged) << "a file that is no conversation was written over";
      continue;
    }
    if (!c.end_written) {
      EXPECT_EQ(testing_support::read_file(file), before) << "the conversation was changed";
      continue;
    }
    // Once each, in order, under the id the page was given.
    Json stored = thread("thr_a")["messages"];
    std::vector<std::string> expected = texts_of(earlier);
    expected.push_back("fix it");
    expected.push_back("the reply");
    EXPECT_EQ(texts_of(stored), expected);
    ASSERT_GE(stored.size(), 2u);
    EXPECT_EQ(stored[stored.size() - 2], mine);
    Json listed = index()["threads"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], "thr_a");
    EXPECT_EQ(listed[0]["messageCount"], 12);
  }
}

// A conversation whose file was written while the index's write failed is not in the list:
// the list is mended from the files present at the next choice of a conversation (after a
// restart as well), and only with files that load as conversations.
TEST_F(UnsavedSendFixture, AConversationFileTheIndexLacksIsListedAgain) {
  struct Case {
    std::string file_name, bytes;
    bool listed;
  } cases[] = {
      {"thr_b.json", "", true},  // a conversation, written below
      {"thr_c.json", "{not json", false},
      {"thr_d.json.tmp", "{}", false},
      {"not an id!.json", "{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    reset();
    if (c.bytes.empty())
      put_thread("thr_b", Json{{"title", "Lost"}, {"updatedAt", 200.0}, {"messages", Json::array({message("m1")})}});
    else
      write_file(chats / "threads" / c.file_name, c.bytes);
    // A new state: what the program finds after a restart.
    st = testing_support::make_state(data.path());
    Json answer = tool("get_ai_chat_history", on_pdf());
    EXPECT_EQ(answer["threadId"], "thr_a") << "the active conversation stays the one shown";
    std::vector<std::string> expected = c.listed ? std::vector<std::string>{"thr_b", "thr_a"} : std::vector<std::string>{"thr_a"};
    EXPECT_EQ(ids_of(answer["threads"]), expected);
    EXPECT_EQ(ids_of(index()["threads"]), expected) << "the index on disk";
    if (c.listed) {
      EXPECT_EQ(index()["threads"][0]["title"], "Lost");
      EXPECT_EQ(index()["threads"][0]["messageCount"], 1);
    }
  }
}

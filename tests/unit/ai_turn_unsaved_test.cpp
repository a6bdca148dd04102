// The end of a turn whose message cannot be written into its conversation: the job must not
// end "done" (the page would reload the conversation and find nothing), and it keeps what
// the message held. The write is made to fail by a file size limit that the conversation's
// file is over and the turn's other files are not, as a full disk would.
#include "ai/chat_store.hpp"
#include "ai/chat_worker.hpp"
#include "ai/turn_finish.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <functional>

using namespace testing_support;

namespace {

// Runs `body` with files limited to `bytes`, a write past it failing with EFBIG.
void with_file_size_limit(rlim_t bytes, const std::function<void()>& body) {
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small{bytes, old.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  body();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
}

}  // namespace

TEST(TurnEnd, AMessageThatCannotBeWrittenEndsTheJobInErrorWithWhatItHeld) {
  const std::string saved_error = std::string("Could not save the reply in the conversation: ") + std::strerror(EFBIG);
  struct Case {
    std::string name;
    bool disk_full;
    bool engine_failed;  // fail_turn, else close_turn with a reply
    std::string status, error, reply_text;
    std::vector<std::string> changed;
  } cases[] = {
      {"a reply, written", false, false, "done", "", "the reply", {"a.tex"}},
      {"a reply, not written", true, false, "error", saved_error, "the reply", {"a.tex"}},
      {"a failure, written", false, true, "error", "the engine failed", "", {}},
      {"a failure, not written", true, true, "error", "the engine failed\n\n" + saved_error, "", {}},
  };
  for (const Case& c : cases) {
    TempDir data, project;
    auto st = make_state(data.path());
    fs::path root = fs::canonical(project.path());
    fs::path chats = ai::project_chats_dir(root);
    // Earlier turns make the conversation's file larger than the limit below.
    Json thread = ai::new_thread_payload(root, "t");
    for (int i = 0; i < 10; ++i)
      thread["messages"].push_back(Json{{"role", "user"}, {"text", std::string(10000, 'a' + i)}, {"ts", i}});
    ai::save_thread_file(chats, thread);
    const std::string id = thread["id"];
    const fs::path file = chats / "threads" / (id + ".json");
    const std::string before = read_file(file);

    ai::ChatTurnInputs in;
    in.st = st;
    in.project_root = root;
    in.thread_id = id;
    in.target = root;  // a folder: no compile follows the listed change
    in.review_mode = "auto";
    in.job_id = "ai_1";
    {
      state::AiJob job = state::AiJob::empty(id);
      job.begin_run("ai_", "Sending request to AI...", "Gemini");
      job.id = in.job_id;
      st->jobs.lock()->emplace(id, std::move(job));
    }
    ai::TurnPlan plan{"Gemini", {}, "direct"};
    ai::TurnOutcome outcome;
    outcome.reply_text = "the reply";
    outcome.agent_listed = {"a.tex"};

    with_file_size_limit(c.disk_full ? 50000 : RLIM_INFINITY, [&] {
      if (c.engine_failed) ai::fail_turn(in, plan, "the engine failed");
      else ai::close_turn(ai::settle_turn(std::move(outcome), in, plan), in, plan);
    });

    state::AiJob job = st->jobs.get().at(id);
    EXPECT_EQ(job.status, c.status) << c.name;
    EXPECT_EQ(job.stage, c.status == "done" ? "Completed" : "Failed") << c.name;
    EXPECT_EQ(job.error, c.error) << c.name;
    EXPECT_EQ(job.reply_text, c.reply_text) << c.name;
    EXPECT_EQ(job.changed_files, c.changed) << c.name;
    EXPECT_NE(job.finished_at, 0) << c.name;
    if (!c.engine_failed) EXPECT_EQ(job.summary_short, "AI (Gemini) edited a.tex") << c.name;

    Json stored = state::load_json_value(file).value_or(Json());
    ASSERT_TRUE(stored.is_object()) << c.name;
    if (c.disk_full) {
      EXPECT_EQ(read_file(file), before) << c.name << ": the conversation was changed";
    } else {
      ASSERT_EQ(stored["messages"].size(), 11u) << c.name;
      const Json& last = stored["messages"].back();
      EXPECT_EQ(last["text"], c.engine_failed ? "\u26a0 the engine failed" : "the reply") << c.name;
    }
  }
}

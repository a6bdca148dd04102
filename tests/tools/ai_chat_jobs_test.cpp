// The chat-job table through its two tools and the updates a running turn makes.
#include "ai/chat_jobs.hpp"

#include "ai_chat_test_util.hpp"

using namespace chat_test;

namespace {

struct JobTable : ::testing::Test {
  TempDir data;
  state::SharedState st = testing_support::make_state(data.path());

  // Unwraps the answer after checking that structuredContent is its only member, so an error
  // beside it would fail the test.
  Json get(Json args = Json::object()) {
    Json r = call_tool(st, "get_standalone_ai_job", args);
    EXPECT_EQ(r.size(), 1u) << r.dump();
    return r["structuredContent"];
  }
  Json cancel(Json args = Json::object()) {
    Json r = call_tool(st, "cancel_standalone_ai", args);
    EXPECT_EQ(r.size(), 1u) << r.dump();
    return r["structuredContent"];
  }
  // A job of a started turn, with its registered flag.
  state::CancelFlag start(const std::string& key, const std::string& job_id) {
    // No turn really runs: only the two table entries are made, both under the conversation's key.
    // A second start for the same key replaces job and flag, as a later turn would. The returned
    // flag is the registered one, so a test can watch a cancel arrive.
    state::AiJob j = job(key, "running", "Sending message & context to AI...");
    j.id = job_id;
    st->jobs.lock()->insert_or_assign(key, j);
    state::CancelFlag flag = state::new_cancel_flag();
    st->cancel_flags.lock()->insert_or_assign(key, flag);
    return flag;
  }
};

}  // namespace

TEST_F(JobTable, BeforeAnyTurnEveryReadIsAnIdleRecord) {
  Json idle = state::AiJob::empty("").to_value();
  // These two fields are added by the read and are not part of a job's own value.
  idle["runningThreadIds"] = Json::array();
  idle["jobsByThread"] = Json::object();
  EXPECT_EQ(get(), idle);
  EXPECT_EQ(get(Json{{"threadId", 5}}), idle);
  // A usable id without a job is still answered by name, trimmed, with an idle record; it does not
  // fall back to the active conversation.
  Json named = get(Json{{"threadId", " thr_x "}});
  EXPECT_EQ(named["threadId"], "thr_x");
  EXPECT_EQ(named["status"], "idle");
  EXPECT_TRUE(st->jobs.lock()->empty()) << "a read puts nothing in";
}

TEST_F(JobTable, AThreadIdThatDoesNotQualifyMeansTheActiveConversation) {
  start("thr_active", "ai_1_aaaaaa");
  st->jobs.lock()->emplace("thr_done", job("thr_done", "done", "Completed"));
  st->active_thread_id.set("thr_active");
  // One id is too long at 81 characters, two hold a character that is not allowed, two are not
  // strings and one is empty.
  for (Json id : {Json(std::string(81, 'a')), Json("a/b"), Json("a.b"), Json(7), Json(nullptr), Json("")}) {
    Json s = get(Json{{"threadId", id}});
    EXPECT_EQ(s["threadId"], "thr_active") << id;
    EXPECT_EQ(s["id"], "ai_1_aaaaaa");
  }
  // Surrounding whitespace is trimmed before the id is judged, so this one qualifies.
  Json s = get(Json{{"threadId", "\tthr_done\n"}});
  EXPECT_EQ(s["status"], "done");
  EXPECT_EQ(s["runningThreadIds"], Json::array({"thr_active"}));
  EXPECT_EQ(s["jobsByThread"].size(), 2u);
  EXPECT_EQ(s["jobsByThread"]["thr_done"], job("thr_done", "done", "Completed").to_value());
  // The list of running ids belongs to the answer as a whole, so the entries inside it do not
  // repeat it.
  EXPECT_FALSE(s["jobsByThread"]["thr_active"].contains("runningThreadIds"));
}

TEST_F(JobTable, CancelStopsOnlyARunningTurn) {
  state::CancelFlag flag = start("thr_run", "ai_1_bbbbbb");
  st->jobs.lock()->emplace("thr_done", job("thr_done", "done", "Completed"));

  Json done = cancel(Json{{"threadId", "thr_done"}});
  EXPECT_EQ(done["cancelling"], false);
  EXPECT_EQ(done["threadId"], "thr_done");
  EXPECT_EQ(done["job"]["stage"], "Completed");
  // The flag belongs to the other, running turn, which a cancel aimed at a finished one must not
  // touch.
  EXPECT_FALSE(flag->load());

  // A repeated cancel gives the same answer. The status stays "running" because cancelling only
  // raises the flag and changes the stage; the job is not ended here.
  for (int i = 0; i < 2; ++i) {
    Json s = cancel(Json{{"threadId", "thr_run"}});
    EXPECT_EQ(s["cancelling"], true);
    EXPECT_EQ(s["job"]["status"], "running");
    EXPECT_EQ(s["job"]["stage"], "Stopping AI...");
  }
  EXPECT_TRUE(flag->load());
}

TEST_F(JobTable, CancelWithoutAnIdTakesTheActiveOrAnyRunningTurn) {
  Json nothing = cancel();
  EXPECT_EQ(nothing["cancelling"], false);
  EXPECT_EQ(nothing["threadId"], "");
  EXPECT_EQ(nothing["job"]["status"], "idle");

  st->active_thread_id.set("thr_idle");
  // The active conversation has a job, but a finished one, so the search must go on to a running
  // turn elsewhere.
  st->jobs.lock()->emplace("thr_idle", job("thr_idle", "done"));
  state::CancelFlag other = start("thr_other", "ai_1_cccccc");
  Json s = cancel(Json{{"threadId", "not/usable"}});
  EXPECT_EQ(s["cancelling"], true);
  EXPECT_EQ(s["threadId"], "thr_other");
  EXPECT_TRUE(other->load());

  // Replaces the finished job, so two turns now count as running: thr_other keeps that status
  // although its flag is already raised.
  state::CancelFlag active = start("thr_idle", "ai_2_dddddd");
  EXPECT_EQ(cancel()["threadId"], "thr_idle") << "the active conversation's running turn comes first";
  EXPECT_TRUE(active->load());
}

TEST_F(JobTable, TheStreamedTextFollowsEachReportAndGoesOnceInAnAnswer) {
  start("thr_a", "ai_1_eeeeee");
  ai::ProgressCallback progress = ai::chat_turn_progress(st, "thr_a", "ai_1_eeeeee");
  // Read back through the tool, so each step checks what a poll would see.
  auto streamed = [&] { return get(Json{{"threadId", "thr_a"}})["jobsByThread"]["thr_a"]["streamText"]; };
  // Each report says how much of its start the previous text had: the job must end up with
  // the whole reply of every report, whatever it kept.
  struct Step {
    const char* partial;
    // How many leading characters are unchanged since the previous report. From "Goodbye" to "Good
    // night" it is 4: "Good" stays and " night" follows. 999 is more than the text holds, and the
    // job must still end up with the whole partial.
    size_t kept;
    const char* want;
  } steps[] = {
      {"Hello", 0, "Hello"},
      {"Hello, world", 5, "Hello, world"},        // appended
      {"Hello, world", 12, "Hello, world"},       // unchanged (a stage alone)
      {"Goodbye", 0, "Goodbye"},                  // replaced
      {"Good night", 4, "Good night"},            // replaced after a common start
      {"Good night!", 999, "Good night!"},        // a kept count past the text is not trusted
      {"", 0, "Good night!"},                     // no reply: the text stays
  };
  for (const auto& step : steps) {
    progress("Streaming reply...", step.partial, step.kept);
    EXPECT_EQ(streamed(), step.want) << step.partial << " kept " << step.kept;
  }
  progress("Streaming reply...", "whole text");  // a report that says nothing about what it kept
  EXPECT_EQ(streamed(), "whole text");

  // A long streamed reply goes once in a poll answer, in the job's entry of jobsByThread.
  std::string long_reply(1 << 20, 'r');
  progress("Streaming reply...", long_reply, 0);
  Json answer = get(Json{{"threadId", "thr_a"}});
  EXPECT_EQ(answer["jobsByThread"]["thr_a"]["streamText"], long_reply);
  // The copy at the top level is emptied because the entry in jobsByThread already carries the
  // text.
  EXPECT_EQ(answer["streamText"], "");
  // The reply is 1048576 bytes; 4096 more leave room for the other fields but not for a second
  // copy.
  EXPECT_LT(state::dump_compact(answer).size(), long_reply.size() + 4096);
}

TEST_F(JobTable, ABatchOfReportsReachesTheJobAtItsEndWithTheLastState) {
  start("thr_a", "ai_1_eeeeee");
  ai::ProgressCallback progress = ai::chat_turn_progress(st, "thr_a", "ai_1_eeeeee");
  // This local name hides the helper job() within the test.
  auto job = [&] { return get(Json{{"threadId", "thr_a"}})["jobsByThread"]["thr_a"]; };
  progress.hold();
  progress("Codex thinking...", "");
  progress("Streaming reply...", "Hello", 0);
  // The kept count of 5 refers to "Hello" from the report before, which is itself still held, so a
  // batch has to keep track of the text and not just the newest report.
  progress("Codex running command...", "Hello", 5);
  EXPECT_EQ(job()["stage"], "Sending message & context to AI...") << "held back until the batch ends";
  progress.release();
  EXPECT_EQ(job()["stage"], "Codex running command...");
  EXPECT_EQ(job()["streamText"], "Hello");
  // Outside a batch each report arrives at once.
  progress("Streaming reply...", "Hello, world", 5);
  EXPECT_EQ(job()["stage"], "Streaming reply...");
  EXPECT_EQ(job()["streamText"], "Hello, world");
}

TEST_F(JobTable, ARunBuildsItsReplyInTheTextTheJobShowsMaskedAsItIsRead) {
  start("thr_a", "ai_1_eeeeee");
  ai::ProgressCallback progress = ai::chat_turn_progress(st, "thr_a", "ai_1_eeeeee", [](std::string t) {
    // The loop ends because the replacement does not contain the searched text.
    for (size_t at; (at = t.find("sk-live")) != std::string::npos;) t.replace(at, 7, "****");
    return t;
  });
  state::LiveText* text = progress.reply_text();
  ASSERT_TRUE(text);
  // The reply is written straight into the shared text. The report after it passes an empty
  // partial, which leaves that text in place and only brings the new stage.
  text->append("key sk-live");
  progress("Streaming reply... sk-live", "");
  Json job = get(Json{{"threadId", "thr_a"}})["jobsByThread"]["thr_a"];
  EXPECT_EQ(job["streamText"], "key ****");
  EXPECT_EQ(job["stage"], "Streaming reply... ****");
  // Masking works on what is read out, so the run can go on appending to its original text.
  EXPECT_EQ(text->view(), "key sk-live") << "the run's own reply is not masked";
}

TEST_F(JobTable, ATurnUpdatesOnlyItsOwnJob) {
  start("thr_a", "ai_1_eeeeee");
  ai::ProgressCallback progress = ai::chat_turn_progress(st, "thr_a", "ai_1_eeeeee");
  progress("Thinking", "partial reply");
  progress("Still thinking", "");
  Json s = get(Json{{"threadId", "thr_a"}});
  EXPECT_EQ(s["stage"], "Still thinking");
  EXPECT_EQ(s["jobsByThread"]["thr_a"]["streamText"], "partial reply") << "an empty partial reply keeps the streamed text";

  // A later turn of the conversation owns the job now; the earlier turn's updates miss.
  start("thr_a", "ai_2_ffffff");
  progress("Old turn", "old text");
  EXPECT_FALSE(ai::set_job_stage(*st, "thr_a", "ai_1_eeeeee", "Old stage"));
  EXPECT_EQ(get(Json{{"threadId", "thr_a"}})["stage"], "Sending message & context to AI...");

  // The conversation was deleted: its job stays gone.
  st->jobs.lock()->erase("thr_a");
  // The id is that of the last job, so only the missing entry can explain the false result. A late
  // update must not bring back the job of a deleted conversation.
  EXPECT_FALSE(ai::set_job_stage(*st, "thr_a", "ai_2_ffffff", "Recompiling PDF..."));
  EXPECT_TRUE(st->jobs.lock()->empty());
  EXPECT_FALSE(ai::set_job_stage(*st, "thr_b", "", "x")) << "nor is one made";
  EXPECT_TRUE(st->jobs.lock()->empty());
}

/*
 * Pins the JSON form and the life cycle of a job record, and the rule for accepting thread ids. A
 * record starts empty, begin_run resets it for a new run, fail ends that run with an error, and
 * to_value turns its current state into JSON. Thread ids pass through safe_thread_id, and
 * thread_key puts "__default__" where that gives an empty string.
 */
#include "core/ai_job.hpp"

#include "ai/thread_id.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

using state::Json;

// Unset fields are still written, so a reader finds the same keys in an idle record; id and
// compileOk are null, not left out.
TEST(AiJob, EmptyRecordHasAllThirteenKeys) {
  Json v = state::AiJob::empty("__default__").to_value();
  EXPECT_EQ(v, Json::parse(R"({"changedFiles": [], "compileOk": null, "error": "", "finishedAt": 0, "id": null, "providerUsed": "",
    "replyText": "", "stage": "", "startedAt": 0, "status": "idle", "streamText": "", "summaryShort": "",
    "threadId": "__default__"})"));
}

TEST(AiJob, RunningRecordAndTimesThatAreNotFinite) {
  state::AiJob job = state::AiJob::empty("t1");
  job.id = "ai_1766335118_3fa9c1";
  job.status = "done";
  job.changed_files = {"b.tex", "a.tex"};
  job.started_at = 1766335118.25;
  // JSON has no number for NaN or infinity, so to_value has to store null itself.
  job.finished_at = std::numeric_limits<double>::quiet_NaN();
  Json v = job.to_value();
  EXPECT_EQ(v.size(), 13u);
  EXPECT_EQ(v["id"], "ai_1766335118_3fa9c1");
  EXPECT_EQ(v["changedFiles"], Json::array({"b.tex", "a.tex"}));  // list order kept
  EXPECT_EQ(v["startedAt"], 1766335118.25);
  EXPECT_TRUE(v["finishedAt"].is_null());
  job.finished_at = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(job.to_value()["finishedAt"].is_null());
}

// Outer whitespace is trimmed before the check; 80 characters pass and 81 do not. A bad id is
// rejected whole, not repaired.
TEST(SafeThreadId, TrimsAndAcceptsOnlyTheSafeAlphabet) {
  struct Case {
    std::optional<std::string> in;
    std::string safe, key;
  } cases[] = {
      {"thread-1_A", "thread-1_A", "thread-1_A"},
      {"  t9 \n", "t9", "t9"},
      {std::string(80, 'a'), std::string(80, 'a'), std::string(80, 'a')},
      {std::string(81, 'a'), "", "__default__"},
      {"a b", "", "__default__"},
      {"../etc", "", "__default__"},
      {"t\xC3\xA9", "", "__default__"},
      {"", "", "__default__"},
      {"   ", "", "__default__"},
      {std::nullopt, "", "__default__"},
  };
  for (const auto& c : cases) {
    // The view points into c.in, which outlives both calls.
    std::optional<std::string_view> in = c.in ? std::optional<std::string_view>(*c.in) : std::nullopt;
    EXPECT_EQ(ai::safe_thread_id(in), c.safe) << c.in.value_or("(none)");
    EXPECT_EQ(ai::thread_key(in), c.key);
  }
}

TEST(AiJob, ANewRunClearsThePreviousResults) {
  state::AiJob job = state::AiJob::empty("t1");
  job.status = "done";
  job.id = "ai_1_aaaaaa";
  job.reply_text = "old reply";
  job.summary_short = "old";
  job.changed_files = {"a.tex"};
  job.error = "old error";
  job.finished_at = 5;
  job.begin_run("ai_", "Thinking...", "Gemini");
  EXPECT_TRUE(std::regex_match(*job.id, std::regex("ai_[0-9]{10}_[0-9a-f]{6}"))) << *job.id;
  EXPECT_EQ(job.status, "running");
  EXPECT_EQ(job.stage, "Thinking...");
  EXPECT_EQ(job.provider_used, "Gemini");
  EXPECT_TRUE(job.reply_text.empty() && job.summary_short.empty() && job.changed_files.empty() && job.error.empty());
  // As Unix seconds, 1.7e9 falls in late 2023, so an unset start time fails here.
  EXPECT_GT(job.started_at, 1.7e9);
  EXPECT_EQ(job.finished_at, 0);

  job.stream_text = "partial";
  job.fail("provider said no");
  EXPECT_EQ(job.status, "error");
  EXPECT_EQ(job.error, "provider said no");
  EXPECT_EQ(job.stream_text, "");
  // Equality is allowed because both times may fall in one clock tick.
  EXPECT_GE(job.finished_at, job.started_at);
  EXPECT_EQ(job.thread_id, "t1");
}

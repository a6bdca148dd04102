// The usage statistics document: recording, repair, the answer and the reset.
#include "ai/usage_stats.hpp"
#include "core/documents.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
using ai::TokenUsage;

namespace {

// Argument order is input, cache read, cache write, output. Leaving out the cost gives a usage
// with no cost at all, which is not the same as a cost of zero.
usage::TokenUsage usage(std::string model, uint64_t in, uint64_t read, uint64_t write, uint64_t out,
                 std::optional<double> cost = std::nullopt) {
  usage::TokenUsage u;
  u.model = std::move(model);
  u.input_tokens = in;
  u.cache_read_tokens = read;
  u.cache_write_tokens = write;
  u.output_tokens = out;
  u.cost_usd = cost;
  return u;
}

// Each test gets its own data folder and state. The folder is declared first because the state and
// the file path are built from it.
class UsageStats : public ::testing::Test {
 protected:
  TempDir data;
  state::SharedState st = make_state(data.path());
  fs::path file = data / "ai_usage_stats.json";

  // Passes an argument the tool has no use for, to show that it is tolerated, and checks that the
  // answer holds nothing beside structuredContent.
  Json stats() {
    Json r = call_tool(st, "get_ai_usage_stats", Json{{"ignored", 1}});
    EXPECT_EQ(r.size(), 1u) << r.dump();
    return r["structuredContent"];
  }
  // Reads the file itself, past the tool, so a test can tell what is kept on disk from what is
  // worked out for the answer. Text that is not JSON throws here and fails the test.
  Json stored() { return Json::parse(read_file(file)); }
  // The model comes first here because the tests vary it most; record_ai_usage takes provider and
  // label before it.
  void record(const std::string& model, std::optional<usage::TokenUsage> u, bool ok = true,
              const std::string& provider = "claude_cli", const std::string& label = "Claude CLI") {
    ai::record_ai_usage(*st, provider, label, model, u, ok);
  }
  Json bucket(const std::string& key) {
    for (const Json& b : stats()["buckets"])
      if (b["key"] == key) return b;
    return nullptr;
  }
};

// The hit rate is null, not 0, when there are no tokens to take a share of.
const Json kZeroTotals = Json::parse(R"({"calls":0,"callsOk":0,"callsWithUsage":0,"inputTokens":0,"cacheReadTokens":0,
    "cacheWriteTokens":0,"outputTokens":0,"cacheHitPct":null,"costUsd":0.0})");

TEST_F(UsageStats, MissingOrDamagedDocumentsAnswerEmptyStatistics) {
  const Json empty{{"totals", kZeroTotals}, {"buckets", Json::array()}, {"recent", Json::array()}, {"updatedAt", 0}};
  EXPECT_EQ(stats(), empty);
  // One case each for empty text, a top level that is not an object, containers of the wrong type
  // and a time of the wrong type. Each must give the full empty answer, not an error.
  for (const char* doc : {"", "[1,2]", "{\"byBucket\": 5, \"recent\": {}}", "{\"updatedAt\": \"x\"}"}) {
    write_file(file, doc);
    EXPECT_EQ(stats(), empty) << doc;
  }
}

// The key is provider::model with blanks trimmed from the model. A blank model becomes "default",
// and a model named in the usage wins over the one passed in, so the third call lands under opus
// and no "ignored" bucket appears.
TEST_F(UsageStats, TheBucketIsTheProviderAndTheChosenModel) {
  record("  ", std::nullopt, false);
  record(" sonnet ", std::nullopt);
  record("ignored", usage(" opus ", 10, 0, 0, 1));
  Json d = stored();
  EXPECT_EQ(d["byBucket"].size(), 3u) << d.dump();
  Json def = d["byBucket"]["claude_cli::default"];
  EXPECT_EQ(def["model"], "default");
  EXPECT_EQ(def["calls"], 1);
  EXPECT_EQ(def["callsOk"], 0);
  EXPECT_EQ(def["providerLabel"], "Claude CLI");
  EXPECT_EQ(d["byBucket"]["claude_cli::sonnet"]["callsWithUsage"], 0);
  EXPECT_EQ(d["byBucket"]["claude_cli::opus"]["inputTokens"], 10);
  EXPECT_EQ(d["version"], 1);
  // The time comes from the clock, so just a lower bound can be checked.
  EXPECT_GT(d["updatedAt"].get<double>(), 1.6e9);
}

TEST_F(UsageStats, AUsageWithoutTokensCountsAsACallWithoutUsageButKeepsItsCost) {
  record("m", usage("m", 0, 0, 0, 0, 0.5));
  Json row = stored()["byBucket"]["claude_cli::m"];
  EXPECT_EQ(row["calls"], 1);
  EXPECT_EQ(row["callsOk"], 1);
  EXPECT_EQ(row["callsWithUsage"], 0);
  EXPECT_EQ(row["costUsd"], 0.5);
  Json entry = stored()["recent"][0];
  EXPECT_EQ(entry["hasUsage"], false);
  EXPECT_EQ(entry["cacheHitPct"], nullptr);
  EXPECT_EQ(entry["costUsd"], 0.5);
}

// The bucket's sum is rounded after each addition. 0 + 0.00004 rounds back to 0, and so does the
// second call, so tiny stays at 0; rounding once at the end would give 0.00008, shown as 0.0001. A
// single 0.00005 rounds up to 0.0001.
TEST_F(UsageStats, EachAdditionRoundsTheRunningCostToFourDecimals) {
  record("tiny", usage("tiny", 1, 0, 0, 1, 0.00004));
  record("tiny", usage("tiny", 1, 0, 0, 1, 0.00004));
  record("half", usage("half", 1, 0, 0, 1, 0.00005));
  record("none", usage("none", 1, 0, 0, 1, -1.0));
  Json d = stored();
  EXPECT_EQ(d["byBucket"]["claude_cli::tiny"]["costUsd"], 0.0);
  // Recent entries keep the cost unrounded and stand in order of recording, oldest first.
  EXPECT_EQ(d["recent"][0]["costUsd"], 0.00004);
  EXPECT_EQ(d["recent"][1]["costUsd"], 0.00004);
  EXPECT_EQ(d["byBucket"]["claude_cli::half"]["costUsd"], 0.0001);
  // A negative cost counts as not given: it adds nothing to the bucket and is null in the recent
  // entry.
  EXPECT_EQ(d["byBucket"]["claude_cli::none"]["costUsd"], 0.0);
  EXPECT_EQ(d["recent"][3]["costUsd"], nullptr);
}

TEST_F(UsageStats, RecentKeepsTheNewestHundredAndTheAnswerTheNewestTwenty) {
  // Input tokens run from 1 to 101, so each value names the call it came from.
  for (int i = 0; i < 101; ++i) record("m", usage("m", static_cast<uint64_t>(i + 1), 0, 0, 1));
  Json d = stored();
  ASSERT_EQ(d["recent"].size(), 100u);
  EXPECT_EQ(d["recent"][0]["inputTokens"], 2) << "the oldest call is gone";
  Json recent = stats()["recent"];
  ASSERT_EQ(recent.size(), 20u);
  // The answer turns the stored order round: newest first, from 101 down to 82.
  EXPECT_EQ(recent[0]["inputTokens"], 101);
  EXPECT_EQ(recent[19]["inputTokens"], 82);
  // Totals are summed from the buckets, not from the recent list, so the call that dropped out
  // still counts: 1 + 2 + ... + 101 = 5151.
  EXPECT_EQ(stats()["totals"]["inputTokens"], 101 * 102 / 2);
}

TEST_F(UsageStats, AnswerRowsReadStoredValuesByTheirRules) {
  // A hand-written document with missing, mistyped and negative values, which recording alone
  // would not produce.
  write_file(file, R"({"version": 7, "extra": "kept", "updatedAt": 50.5, "recent": [], "byBucket": {
    "b::one": {"calls": 4, "inputTokens": 1000, "cacheReadTokens": 250, "callsWithUsage": 2, "lastUsedAt": 10, "costUsd": 0.123456},
    "a::two": {"calls": 1, "callsOk": 0, "inputTokens": 10, "cacheReadTokens": 30, "callsWithUsage": 1, "lastUsedAt": 10},
    "c::three": {"calls": "many", "callsOk": -1, "inputTokens": 500, "callsWithUsage": 0, "model": 5},
    "d::bad": 17
  }})");
  Json s = stats();
  // The row that is a number is left out of the answer, though it stays in the file.
  ASSERT_EQ(s["buckets"].size(), 3u) << s.dump();
  // Equal times keep ascending key order; a row without a time sorts last.
  EXPECT_EQ(s["buckets"][0]["key"], "a::two");
  EXPECT_EQ(s["buckets"][1]["key"], "b::one");
  EXPECT_EQ(s["buckets"][2]["key"], "c::three");
  // The rate is cache reads over input tokens, capped at 100: 30 of 10 would be 300 percent. The
  // next row has 250 of 1000, which is 25.
  EXPECT_EQ(s["buckets"][0]["cacheHitPct"], 100.0);
  EXPECT_EQ(s["buckets"][1]["cacheHitPct"], 25.0);
  EXPECT_EQ(s["buckets"][1]["callsOk"], 4) << "a row without callsOk answers its calls";
  EXPECT_EQ(s["buckets"][1]["costUsd"], 0.1235);
  EXPECT_EQ(s["buckets"][2]["cacheHitPct"], nullptr) << "no call with usage";
  // Text and negative numbers both read as 0 in a counter, and a model that is not text reads as
  // "default".
  EXPECT_EQ(s["buckets"][2]["calls"], 0);
  EXPECT_EQ(s["buckets"][2]["callsOk"], 0);
  EXPECT_EQ(s["buckets"][2]["model"], "default");
  EXPECT_EQ(s["buckets"][2]["provider"], "");
  EXPECT_EQ(s["totals"]["calls"], 5);
  EXPECT_EQ(s["totals"]["inputTokens"], 1510);
  EXPECT_EQ(s["totals"]["cacheReadTokens"], 280);
  // The total rate is 280 / 1510 = 18.54 percent, rounded to one decimal. The 500 tokens of
  // c::three are in the divisor although that row has no rate of its own.
  EXPECT_EQ(s["totals"]["cacheHitPct"], 18.5);
  EXPECT_EQ(s["updatedAt"], 50.5);

  // Recording keeps unknown keys and rows that are not objects; a counter of the wrong type
  // is replaced by the amount added.
  record("three", usage("three", 5, 0, 0, 0), true, "c", "C");
  Json d = stored();
  EXPECT_EQ(d["extra"], "kept");
  EXPECT_EQ(d["version"], 7);
  EXPECT_EQ(d["byBucket"]["d::bad"], 17);
  EXPECT_EQ(d["byBucket"]["c::three"]["calls"], 1);
  EXPECT_EQ(d["byBucket"]["c::three"]["callsOk"], 1);
  // A valid counter is added to, 500 + 5, while the unusable calls and callsOk of the same row
  // start again from the 1 added.
  EXPECT_EQ(d["byBucket"]["c::three"]["inputTokens"], 505);
  EXPECT_EQ(d["byBucket"]["c::three"]["model"], "three");
}

TEST_F(UsageStats, CountersSaturateInsteadOfWrapping) {
  // The stored count is 5 below the largest 64-bit value, so adding 100 would wrap round to 94.
  write_file(file, R"({"byBucket": {"p::m": {"inputTokens": 18446744073709551610, "calls": 1}}, "recent": []})");
  record("m", usage("m", 100, 0, 0, 0), true, "p", "P");
  EXPECT_EQ(stored()["byBucket"]["p::m"]["inputTokens"].get<uint64_t>(), UINT64_MAX);
  record("m2", usage("m2", 100, 0, 0, 0), true, "p", "P");
  // The sum over buckets has to stop at the limit too: p::m is already there and p::m2 adds
  // another 100.
  EXPECT_EQ(stats()["totals"]["inputTokens"].get<uint64_t>(), UINT64_MAX);
}

TEST_F(UsageStats, AnUnparsableDocumentIsMovedAsideBeforeTheNextRecording) {
  // The text is cut off on purpose. Its three calls cannot be read, so the new document starts
  // with the new call alone.
  write_file(file, "{\"byBucket\": {\"p::m\": {\"calls\": 3}} truncated");
  record("m", std::nullopt);
  EXPECT_EQ(stored()["byBucket"].size(), 1u);
  int aside = 0;
  // The end of the name is not fixed, so the copy is found by its prefix. It must hold the old
  // bytes unchanged, and there must be exactly one.
  for (const auto& e : fs::directory_iterator(data.path()))
    if (e.path().filename().string().rfind("ai_usage_stats.json.corrupt-", 0) == 0) {
      ++aside;
      EXPECT_EQ(read_file(e.path()), "{\"byBucket\": {\"p::m\": {\"calls\": 3}} truncated");
    }
  EXPECT_EQ(aside, 1);
}

TEST_F(UsageStats, ResetEmptiesTheDocumentAndAnswersTheEmptyStatistics) {
  record("m", usage("m", 10, 5, 0, 1, 0.2));
  Json r = call_tool(st, "reset_ai_usage_stats");
  // Like the statistics, the reset answers with structuredContent alone. The 0.0 here equals the 0
  // used above, since JSON numbers compare by value.
  EXPECT_EQ(r, (Json{{"structuredContent",
                      {{"totals", kZeroTotals}, {"buckets", Json::array()}, {"recent", Json::array()}, {"updatedAt", 0.0}}}}));
  EXPECT_EQ(stored(), ai::empty_usage_stats_doc());
}

TEST_F(UsageStats, ASessionsRunningTotalsGiveEachTurnItsOwnShare) {
  // The first flag says the reported tokens are running totals of the session, the second says so
  // of the cost. What is not flagged passes through as reported.
  const ai::RunningTotals tokens{true, false}, cost{false, true};
  struct Step {
    std::string session;
    usage::TokenUsage reported;
    ai::RunningTotals totals;
    usage::TokenUsage share;
  } steps[] = {
      // Codex: turn.completed counts the whole thread.
      {"codex_cli::t1", usage("gpt", 240, 40, 0, 24), tokens, usage("gpt", 240, 40, 0, 24)},
      {"codex_cli::t1", usage("gpt", 360, 60, 0, 36), tokens, usage("gpt", 120, 20, 0, 12)},
      {"codex_cli::t2", usage("gpt", 50, 0, 0, 5), tokens, usage("gpt", 50, 0, 0, 5)},
      // A total that went down: the thread started over, its total is the share.
      {"codex_cli::t1", usage("gpt", 100, 10, 0, 10), tokens, usage("gpt", 100, 10, 0, 10)},
      // Claude Code: the tokens are the run's own, the cost the session's.
      {"claude_cli::s1", usage("opus", 100, 20, 0, 12, 0.000644), cost, usage("opus", 100, 20, 0, 12, 0.000644)},
      {"claude_cli::s1", usage("opus", 100, 20, 0, 12, 0.001288), cost, usage("opus", 100, 20, 0, 12, 0.000644)},
  };
  // The steps share one state and depend on their order. For t1 the second step gives 360 - 240 =
  // 120 input tokens, and the step for t2 in between must not disturb what is remembered for t1.
  for (const auto& step : steps) {
    usage::TokenUsage got = ai::take_session_share(*st, step.session, step.reported, step.totals);
    EXPECT_EQ(got.input_tokens, step.share.input_tokens) << step.session;
    EXPECT_EQ(got.cache_read_tokens, step.share.cache_read_tokens) << step.session;
    EXPECT_EQ(got.output_tokens, step.share.output_tokens) << step.session;
    // Stops the test here on a mismatch, so the expected cost is not read when it is absent.
    ASSERT_EQ(got.cost_usd.has_value(), step.share.cost_usd.has_value()) << step.session;
    // The second cost is a difference of two doubles, so it is compared with a tolerance.
    if (got.cost_usd) EXPECT_NEAR(*got.cost_usd, *step.share.cost_usd, 1e-12) << step.session;
  }
  // The last totals outlive a reset of the statistics: the next turn still counts its share.
  call_tool(st, "reset_ai_usage_stats");
  // The last total of t1 was 100, so 480 gives 380. Had the reset forgotten it, the share would be
  // 480.
  EXPECT_EQ(ai::take_session_share(*st, "codex_cli::t1", usage("gpt", 480, 10, 0, 10), tokens).input_tokens, 380u);
  EXPECT_EQ(stats()["totals"]["calls"], 0) << "keeping them counts no call";
}

}  // namespace

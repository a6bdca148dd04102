// The three quota readers: agy's usage output, the Claude plan-usage history, the Codex
// session logs.
#include "cli_providers/quota_sources.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
namespace cp = cli_providers;

namespace {

// Part of the expected groups for the Claude pool. It has to match the reader's text character for
// character.
const char* const kAgyNote =
    "含 agy 内置附赠的 Claude Opus 5.5 / Sonnet 5.5（Google 暂未在 agy 内开放 Codex/GPT 模型，Codex 请切换至独立 Codex CLI）";

TEST(AgyUsage, JsonFormGivesOneGroupPerPool) {
  // The fractions become whole percentages: 0.584 gives 58 and 0.766 gives 77, and the group's
  // minimum is the smaller one, 58.
  Json groups = cp::parse_agy_usage_json(R"(
    {"status": "ok", "command": {"name": "usage", "data": {"groups": [
      {"name": "Gemini Models", "buckets": [
        {"window": "weekly", "remaining_fraction": 0.584, "reset_time": "2026-12-19T21:59:40Z", "description": "Weekly pool"},
        {"window": "5h", "remaining_fraction": 0.766}]},
      {"name": "Claude and GPT models", "buckets": [
        {"window": "weekly", "remaining_fraction": 1.0}, {"window": "5h", "remaining_fraction": 1.0}]}]}}}  )");
  // A missing reset time or description is expected as an empty string and not left out. The note
  // belongs to the anthropic group alone; the google group has no such member.
  EXPECT_EQ(groups, Json::parse(R"([
    {"provider": "agy", "vendorKey": "google", "title": "反重力套餐 · Gemini 模型池", "minRemainingPct": 58, "buckets": [
      {"window": "weekly", "label": "周额度", "remainingPct": 58, "resetTime": "2026-12-19T21:59:40Z", "hint": "Weekly pool"},
      {"window": "5h", "label": "5h 额度", "remainingPct": 77, "resetTime": "", "hint": ""}]},
    {"provider": "agy", "vendorKey": "anthropic", "title": "反重力套餐 · 附赠 Claude / GPT 池", "minRemainingPct": 100,
     "note": ")" + std::string(kAgyNote) + R"(", "buckets": [
      {"window": "weekly", "label": "周额度", "remainingPct": 100, "resetTime": "", "hint": ""},
      {"window": "5h", "label": "5h 额度", "remainingPct": 100, "resetTime": "", "hint": ""}]}])"));
}

TEST(AgyUsage, JsonFormBucketRules) {
  struct Case {
    const char* bucket;
    int64_t pct;
    const char* window;
    const char* label;
  } cases[] = {
      {R"({"window": "5h", "remaining_fraction": 0.125})", 13, "5h", "5h 额度"},
      {R"({"window": "weekly", "remaining_fraction": 1.5})", 100, "weekly", "周额度"},
      {R"({"window": "weekly", "remaining_fraction": -0.2})", 0, "weekly", "周额度"},
      {R"({"window": "weekly", "remaining_fraction": "0.5"})", 100, "weekly", "周额度"},
      {R"({"window": "daily", "name": "Daily", "remaining_fraction": 0.5})", 50, "daily", "Daily"},
      {R"({"window": "daily"})", 100, "daily", "Quota"},
      {R"({"window": "Weekly", "name": 4})", 100, "Weekly", "Quota"},
      {R"(7)", 100, "", "Quota"},
  };
  // 0.125 is 12.5 percent and rounds up to 13; 1.5 and -0.2 are clamped to 100 and 0. A fraction
  // that is missing or no number counts as 100. Window names are matched exactly, so "Weekly" gets
  // no built-in label; the bucket's own name is used instead, or "Quota" when that is no string.
  // Even the bare 7 yields a bucket made of defaults.
  for (const auto& c : cases) {
    Json groups = cp::parse_agy_usage_json(std::string(R"({"command":{"data":{"groups":[{"name":"Team Pool","buckets":[)") +
                                           c.bucket + "]}]}}}");
    // The assertion guards the groups[0] lookups that follow.
    ASSERT_EQ(groups.size(), 1u) << c.bucket;
    const Json& b = groups[0]["buckets"][0];
    EXPECT_EQ(b["remainingPct"], c.pct) << c.bucket;
    EXPECT_EQ(b["window"], c.window) << c.bucket;
    EXPECT_EQ(b["label"], c.label) << c.bucket;
    // A pool name that mentions neither Gemini nor Claude keeps its own name in the title, under
    // the vendor key "other" and without a note.
    EXPECT_EQ(groups[0]["vendorKey"], "other");
    EXPECT_EQ(groups[0]["title"], "反重力套餐 · Team Pool");
    EXPECT_FALSE(groups[0].contains("note"));
  }
  // The first group has no name and one empty bucket, the second a name and no buckets. One group
  // comes out, titled with the default "Models".
  Json unnamed = cp::parse_agy_usage_json(R"({"command":{"data":{"groups":[{"buckets":[{}]},{"name":"Empty","buckets":[]}]}}})");
  ASSERT_EQ(unnamed.size(), 1u) << "a pool without buckets gives no group";
  EXPECT_EQ(unnamed[0]["title"], "反重力套餐 · Models");
}

TEST(AgyUsage, TextFormWhenTheJsonFormGivesNothing) {
  // Rows are split at tabs into pool, window, remaining and an optional reset text. In the first
  // case the heading row gives no bucket, 42.5 rounds to 43, and the spaces around 80 do no harm.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"Pool\tWindow\tRemaining\tResets\nGemini Pro\t5 Hours\t42.5%\tin 3h\r\nGemini Pro\tWeekly\t 80 \n",
       R"([{"provider":"agy","vendorKey":"google","title":"反重力套餐 · Gemini 模型池","minRemainingPct":43,"buckets":[
           {"window":"5h","label":"5h 额度","remainingPct":43,"resetTime":"in 3h","hint":""},
           {"window":"weekly","label":"周额度","remainingPct":80,"resetTime":"","hint":""}]}])"},
      {"b\tHOURLY\t10%%\na\tweek\t1e1\nc\tweek\t42.5 %\nd\tweek\n",
       R"([{"provider":"agy","vendorKey":"other","title":"反重力套餐 · a","minRemainingPct":10,"buckets":[
           {"window":"weekly","label":"周额度","remainingPct":10,"resetTime":"","hint":""}]},
           {"provider":"agy","vendorKey":"other","title":"反重力套餐 · b","minRemainingPct":10,"buckets":[
           {"window":"5h","label":"5h 额度","remainingPct":10,"resetTime":"","hint":""}]}])"},
      // Valid JSON of another layout falls back to the text form too.
      {R"({"command":{"data":{"groups":[]}}})", "[]"},
      {"   \n\t ", "[]"},
      {"nothing usable here", "[]"},
      {"Claude\tweekly\t150\nClaude\t5h\tnan\nClaude\t5h\t-3", R"([{"provider":"agy","vendorKey":"anthropic",
           "title":"反重力套餐 · 附赠 Claude / GPT 池","minRemainingPct":0,"note":")" "含 agy 内置附赠的 Claude Opus 5.5 / Sonnet 5.5（Google 暂未在 agy 内开放 Codex/GPT 模型，Codex 请切换至独立 Codex CLI）" R"(",
           "buckets":[{"window":"weekly","label":"周额度","remainingPct":100,"resetTime":"","hint":""},
                      {"window":"weekly","label":"周额度","remainingPct":0,"resetTime":"","hint":""}]}])"},
  };
  // In the second case the groups come out as a then b although b is listed first. "10%%" and
  // "1e1" both read as 10, whereas "42.5 %", with a space before the sign, and the row without a
  // third column are dropped. In the Claude case 150 is clamped to 100. Text without a usable row
  // gives an empty array.
  for (const auto& c : cases) EXPECT_EQ(cp::parse_agy_usage_json(c.text), Json::parse(c.want)) << c.text;
}

class ClaudePlanUsage : public ::testing::Test {
 protected:
  TempDir dir;
  // The current time is passed in, so the age of a sample is fixed by the test and not by the
  // clock. Each call overwrites the same file.
  std::optional<Json> read(const std::string& doc, int64_t now_ms) {
    return cp::parse_claude_plan_usage_file(write_file(dir / "plan-usage-history.json", doc), now_ms);
  }
  // Without a group this returns a null value, so a comparison fails with a message instead of
  // reading an empty optional.
  static Json buckets_of(const std::optional<Json>& g) { return g ? (*g)["buckets"] : Json(); }
};

TEST_F(ClaudePlanUsage, TheLastUsableSampleGivesTheBuckets) {
  // The numbers under "u" are percentages used, and the buckets show what remains: 100 - 25 = 75
  // for the five-hour window and 100 - 100 = 0 for the week.
  const std::string one = R"({"version":1,"samples":[{"t":100000,"org":"o","u":{"fh":25,"sd":100}}]})";
  auto fresh = read(one, 120000);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, Json::parse(R"J({"provider":"claude_cli","vendorKey":"claude","title":"独立 Anthropic Claude 订阅 (桌面端缓存)",
      "usageUrl":"https://claude.ai/settings/usage","note":"注：读取自本机 Claude 桌面端最近一次缓存；若仅在网页或 CLI 消耗额度，请点 ↗ 官网核对",
      "minRemainingPct":0,"buckets":[{"window":"5h","label":"5h 额度","remainingPct":75,"sampledAtMs":100000},
                                    {"window":"weekly","label":"周额度","remainingPct":0,"sampledAtMs":100000}]})J"));
  // Six hours later the five-hour window has started again.
  EXPECT_EQ(buckets_of(read(one, 100000 + 6 * 3600 * 1000))[0]["remainingPct"], 100);
  // The same old sample still counts for the week: six hours are past the five-hour window but far
  // from seven days.
  EXPECT_EQ(buckets_of(read(one, 100000 + 6 * 3600 * 1000))[1]["remainingPct"], 0);
  // Seven days old: the stale group.
  auto stale = read(one, 100000 + 604800000);
  // 604800000 ms is exactly 7 * 24 * 3600 * 1000, so the limit itself already counts as stale. One
  // millisecond less, at the end of this test, still gives the normal group.
  ASSERT_TRUE(stale);
  EXPECT_EQ((*stale)["title"], "独立 Anthropic Claude 订阅");
  EXPECT_EQ((*stale)["buckets"], Json::array());
  // The minimum is null when nothing is known, which keeps it apart from 0, a used-up quota.
  EXPECT_EQ((*stale)["minRemainingPct"], nullptr);
  EXPECT_EQ((*stale)["note"], "本机 Claude 桌面端缓存已超过 7 天未同步（CLI 无本地额度接口），请点击 ↗ 官网核对实时周额度");
  EXPECT_EQ(read(one, 100000 + 604799999).value()["minRemainingPct"], 0);
}

TEST_F(ClaudePlanUsage, SampleRules) {
  struct Case {
    const char* doc;
    const char* buckets;  // nullptr: no group
  } cases[] = {
      {R"({"samples":[{"t":1000,"u":{"sd":30.4}},{"t":2000,"u":{}},{"t":3000,"u":{"x":1}}]})",
       R"([{"window":"weekly","label":"周额度","remainingPct":70,"sampledAtMs":1000}])"},
      {R"({"samples":[{"t":0,"u":{"fh":10}}]})", R"([{"window":"5h","label":"5h 额度","remainingPct":90,"sampledAtMs":0}])"},
      {R"({"samples":[{"t":"1000","u":{"fh":110,"sd":-5}}]})",
       R"([{"window":"5h","label":"5h 额度","remainingPct":0,"sampledAtMs":0},{"window":"weekly","label":"周额度","remainingPct":100,"sampledAtMs":0}])"},
      {R"({"samples":[{"t":99999999999999,"u":{"fh":50}}]})",
       R"([{"window":"5h","label":"5h 额度","remainingPct":50,"sampledAtMs":99999999999999}])"},
      {R"({"samples":[]})", nullptr},
      {R"({"samples":[{"u":{"fh":"10"}}]})", nullptr},
      {R"([1])", nullptr},
      {"not json", nullptr},
  };
  for (const auto& c : cases) {
    // The time is 10,000,000 ms, about 2 hours 47 minutes, so a sample taken at 0 is still inside
    // its five-hour window and keeps its 90. In the first case the two later samples carry neither
    // figure and the one at 1000 is used: 100 - 30.4 = 69.6, shown as 70. A "t" given as a string
    // counts as 0, and a time in the future is kept as it stands.
    auto g = read(c.doc, 10'000'000);
    // Stops before the group is read if its presence is not as expected. Used figures of 110 and
    // -5 still give a group, clamped to 0 and 100 remaining, but a figure given as a string gives
    // none.
    ASSERT_EQ(g.has_value(), c.buckets != nullptr) << c.doc;
    if (g) {
      EXPECT_EQ((*g)["buckets"], Json::parse(c.buckets)) << c.doc;
    }
  }
}

// Builds one log line in either place where the limits may stand: inside an event's payload or at
// the top level. The limits are inserted as raw JSON text, so a case can pass something that is no
// object, such as [1,2].
std::string rate_line(const std::string& limits, bool in_payload = true) {
  return in_payload ? R"({"timestamp":"t","type":"event_msg","payload":{"type":"token_count","rate_limits":)" + limits + "}}"
                    : R"({"rate_limits":)" + limits + "}";
}

TEST(CodexRateLimits, TheNewestReportGivesTheGroup) {
  TempDir sessions;
  // A missing sessions folder gives no group and no error.
  EXPECT_EQ(cp::parse_codex_rate_limits_from_dir(sessions / "missing", 2000), std::nullopt);
  write_file(sessions / "2025/01/02/rollout-1.jsonl",
             rate_line(R"({"plan_type":"plus","primary":{"used_percent":43.0,"window_minutes":300,"resets_at":1000},)"
                       R"("secondary":{"used_percent":22.0,"window_minutes":10080,"resets_at":9999999999}})") +
                 "\n" + R"({"type":"other"})" + "\n");
  // The time is 2000. The primary window reset at 1000, so its 43 percent used is out of date: it
  // shows 100 remaining and a reset time of 0. The secondary one resets later and keeps 100 - 22 =
  // 78, which is also the minimum. The last line of the log carries no limits and is passed over.
  auto g = cp::parse_codex_rate_limits_from_dir(sessions.path(), 2000);
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, Json::parse(R"J({"provider":"codex_cli","vendorKey":"codex","title":"独立 OpenAI Codex 订阅 (Plus)",
      "minRemainingPct":78,"buckets":[{"window":"5h","label":"5h 额度","remainingPct":100,"resetsAtTs":0},
                                      {"window":"weekly","label":"周额度","remainingPct":78,"resetsAtTs":9999999999}]})J"));
}

TEST(CodexRateLimits, ReportRules) {
  struct Case {
    std::string line;
    // The title tells a missing plan from an empty one: the first gives "Subscription", the second
    // "Sub".
    std::string title;  // "" : no group
    const char* buckets;
  } cases[] = {
      {rate_line(R"({"primary":{"used_percent":10,"window_minutes":600}})"), "独立 OpenAI Codex 订阅 (Subscription)",
       R"([{"window":"5h","label":"5h 额度","remainingPct":90,"resetsAtTs":0}])"},
      {rate_line(R"({"plan_type":"","secondary":{"used_percent":10.5,"window_minutes":601}})", false),
       "独立 OpenAI Codex 订阅 (Sub)", R"([{"window":"weekly","label":"周额度","remainingPct":90,"resetsAtTs":0}])"},
      {rate_line(R"({"plan_type":"équipe","primary":{"used_percent":0,"window_minutes":60.5,"resets_at":5000}})"),
       "独立 OpenAI Codex 订阅 (Équipe)", R"([{"window":"5h","label":"5h 额度","remainingPct":100,"resetsAtTs":5000}])"},
      // The full mapping: one letter may become two.
      {rate_line(R"({"plan_type":"ßtandard","primary":{"used_percent":0}})"), "独立 OpenAI Codex 订阅 (SStandard)",
       R"([{"window":"5h","label":"5h 额度","remainingPct":100,"resetsAtTs":0}])"},
      {rate_line(R"({"plan_type":"ﬁrm","primary":{"used_percent":0}})"), "独立 OpenAI Codex 订阅 (FIrm)",
       R"([{"window":"5h","label":"5h 额度","remainingPct":100,"resetsAtTs":0}])"},
      {rate_line(R"({"plan_type":"ǆemal","primary":{"used_percent":0}})"), "独立 OpenAI Codex 订阅 (Ǆemal)",
       R"([{"window":"5h","label":"5h 额度","remainingPct":100,"resetsAtTs":0}])"},
      {rate_line(R"({"plan_type":"pro","primary":{},"secondary":{"used_percent":"5"}})"), "", nullptr},
      {rate_line(R"([1,2])"), "", nullptr},
  };
  // A window of 600 minutes is expected as 5h and one of 601 as weekly; a primary entry without a
  // length is 5h too. 10.5 used leaves 89.5, shown as 90. The plan's first letter takes its
  // upper-case form, not its title-case form, so ß becomes SS and not Ss.
  for (const auto& c : cases) {
    TempDir sessions;
    // The line ends in CR LF, so the carriage return must not keep it from being read.
    write_file(sessions / "a.jsonl", c.line + "\r\n");
    auto g = cp::parse_codex_rate_limits_from_dir(sessions.path(), 2000);
    // An entry counts only if its used_percent is a number. The "pro" case has an empty primary
    // and a string in the secondary, so no group is made although the plan is known.
    ASSERT_EQ(g.has_value(), !c.title.empty()) << c.line;
    if (!g) continue;
    EXPECT_EQ((*g)["title"], c.title);
    EXPECT_EQ((*g)["buckets"], Json::parse(c.buckets)) << c.line;
  }
}

TEST(CodexRateLimits, SearchesBackwardsThroughTheEightNewestLogsOnly) {
  TempDir sessions;
  const std::string usable = rate_line(R"({"plan_type":"team","primary":{"used_percent":50}})");
  // The newest file's last report has no usable entry: the line before it is used.
  fs::path newest = write_file(sessions / "new.JSONL", rate_line(R"({"plan_type":"pro","primary":{"used_percent":20}})") + "\n" +
                                                            rate_line(R"({"primary":{}})") + "\n" + "{broken \"rate_limits\"\n");
  // The upper-case extension .JSONL is accepted here. The reader has to go back past two lines:
  // the broken one, which contains the words "rate_limits" but does not parse, and the one with an
  // empty primary.
  touch_at(newest, 9000);
  EXPECT_EQ(cp::parse_codex_rate_limits_from_dir(sessions.path(), 2000).value()["title"], "独立 OpenAI Codex 订阅 (Pro)");
  // Only in the ninth newest file: never reached.
  touch_at(write_file(newest, "{}\n"), 9000);
  touch_at(write_file(sessions / "old/ninth.jsonl", usable + "\n"), 100);
  // Together with new.JSONL these seven make eight logs newer than ninth.jsonl, whose time is 100.
  // Each holds just {}, so nothing ends the search early.
  for (int i = 0; i < 7; ++i) touch_at(write_file(sessions / ("d" + std::to_string(i)) / "x.jsonl", "{}\n"), 1000 + i);
  EXPECT_EQ(cp::parse_codex_rate_limits_from_dir(sessions.path(), 2000), std::nullopt);
  // With one newer log gone the old file becomes the eighth and is reached, which shows that its
  // content was usable all along and only the limit kept it out.
  fs::remove(sessions / "d0/x.jsonl");
  EXPECT_EQ(cp::parse_codex_rate_limits_from_dir(sessions.path(), 2000).value()["title"], "独立 OpenAI Codex 订阅 (Team)");
  // A link to a log is not read.
  fs::remove(sessions / "old/ninth.jsonl");
  // Lies beside the temporary folder and not in it, so the target itself cannot be found by the
  // search. Its name is built from the folder's own name to keep it distinct.
  fs::path outside = write_file(sessions.path().parent_path() / (sessions.path().filename().string() + "-outside.jsonl"), usable);
  fs::create_symlink(outside, sessions / "link.jsonl");
  EXPECT_EQ(cp::parse_codex_rate_limits_from_dir(sessions.path(), 2000), std::nullopt);
  // The file is outside the folder that TempDir manages, so the test removes it itself.
  fs::remove(outside);
}

}  // namespace

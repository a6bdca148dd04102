// Scenarios 13 to 15: the subscription-quota parsers and the Codex model scan on fixtures,
// the live interface folder, and the usage parsers with the usage statistics.
#include "ai/usage_stats.hpp"
#include "app/live_ui.hpp"
#include "cli_providers/codex_models.hpp"
#include "cli_providers/quota_sources.hpp"
#include "usage/token_usage.hpp"
#include "selftest/checks.hpp"
#include "selftest/run.hpp"

namespace selftest {
namespace {

// The first group's lowest fraction is 0.584, which becomes 58 percent; the second group is full
// and has no reset times, so the parser must cope without them.
constexpr std::string_view kAgyUsageReport = R"({
  "status": "SUCCESS",
  "command": {
    "name": "usage",
    "data": {
      "groups": [
        {"name": "Gemini Models", "buckets": [
          {"window": "weekly", "remaining_fraction": 0.584, "reset_time": "2026-12-19T21:59:40Z"},
          {"window": "5h", "remaining_fraction": 0.766, "reset_time": "2026-12-14T05:09:58Z"}]},
        {"name": "Claude and GPT models", "buckets": [
          {"window": "weekly", "remaining_fraction": 1.0},
          {"window": "5h", "remaining_fraction": 1.0}]}
      ]
    }
  }
})";
// The figures are shares used, while the checks expect shares left: 25 used gives 75, and 100 used
// gives 0, which is also the minimum.
constexpr std::string_view kClaudePlanUsage = R"({"version":2,"samples":[{"t":100000,"org":"o1","u":{"fh":25,"sd":100}}]})";
// The pieces join into a single line, as a .jsonl record must be. The secondary window has 22
// percent used, so 78 are left; the primary's 43 would leave 57 if its window had not already
// reset.
constexpr std::string_view kCodexRollout =
    R"({"type":"event_msg","payload":{"type":"token_count","rate_limits":{"plan_type":"plus",)"
    R"("primary":{"used_percent":43.0,"window_minutes":300,"resets_at":1000},)"
    R"("secondary":{"used_percent":22.0,"window_minutes":10080,"resets_at":9999999999}}}})";
// The second model is marked as hidden and must be left out, which is why the scan is expected to
// give one model, not two.
constexpr std::string_view kCodexModelCache =
    R"({"models":[{"slug":"gpt-6.2-sol","display_name":"GPT-6.2-Sol"},{"slug":"hidden-m","visibility":"hide"}]})";

// remainingPct of bucket `i` of a quota group.
const Json& bucket_pct(const Json& group, size_t i) {
  // The function returns a reference, so its null has to live on after the call; a local one would
  // dangle.
  static const Json null_value;
  const Json& buckets = at(group, {"buckets"});
  // An index past the end gives null, so the caller's comparison fails with a named message
  // instead of reading outside the array. Both branches are const Json lvalues, so the result
  // refers to the original and not to a temporary copy.
  return buckets.is_array() && i < buckets.size() ? at(buckets[i], {"remainingPct"}) : null_value;
}

void check_agy_group(const Json& group, const char* vendor, const char* title_part, int min_pct) {
  std::string label = std::string("agy quota group ") + vendor;
  check_eq(at(group, {"vendorKey"}), vendor, label + " vendorKey");
  // Must be known to be a string before `contains` can search it. Only a part of the title is
  // compared, so the rest of its wording may change freely.
  const std::string& title = require_string(at(group, {"title"}), label + " title");
  check(contains(title, title_part), label + " title \"" + title + "\" lacks \"" + title_part + "\"");
  check_eq(at(group, {"minRemainingPct"}), min_pct, label + " minRemainingPct");
}

// A quota group of two windows (Claude's five hours and seven days, Codex's primary and
// secondary), which the parser must have given.
void check_window_group(const std::optional<Json>& group, const std::string& vendor, int first_pct, int second_pct,
                        int min_pct) {
  std::string label = vendor + " quota";
  // Throws when the optional is empty, which makes the dereferences below valid.
  check(group.has_value(), label + ": the parser gave no quota group");
  check_eq(at(*group, {"vendorKey"}), vendor, label + " vendorKey");
  check_eq(bucket_pct(*group, 0), first_pct, label + " buckets[0].remainingPct");
  check_eq(bucket_pct(*group, 1), second_pct, label + " buckets[1].remainingPct");
  check_eq(at(*group, {"minRemainingPct"}), min_pct, label + " minRemainingPct");
}

}  // namespace

void quota_parsers_scenario(Run& run) {
  Json parsed_agy_q = cli_providers::parse_agy_usage_json(kAgyUsageReport);
  // The count is settled before the groups are indexed: past the end, `operator[]` on a non-const
  // array would add null elements instead of failing.
  check(parsed_agy_q.is_array() && parsed_agy_q.size() == 2,
        "parse_agy_usage_json: expected 2 groups, got " + render(parsed_agy_q));
  // The vendor keys and titles expected here differ from the names in the report, so the parser's
  // own mapping is tested along with the numbers.
  check_agy_group(parsed_agy_q[0], "google", "反重力套餐", 58);
  check_agy_group(parsed_agy_q[1], "anthropic", "附赠 Claude", 100);

  fs::path plan_file = run.root / "plan-usage-history.json";
  write_fixture(plan_file, kClaudePlanUsage);
  check_window_group(cli_providers::parse_claude_plan_usage_file(plan_file, 120000), "claude", 75, 0, 0);

  fs::path sessions = run.root / "codex_sess";
  write_fixture(sessions / "rollout-1.jsonl", kCodexRollout);
  // The primary window reset at 1000 s, before the time given: it counts as all free.
  check_window_group(cli_providers::parse_codex_rate_limits_from_dir(sessions, 2000), "codex", 100, 78, 78);

  fs::path codex_home = run.root / "codex_m";
  // The scan receives only the folder, so it has to find this cache file by itself.
  write_fixture(codex_home / "models_cache.codex_work_desktop.json", kCodexModelCache);
  Json models = cli_providers::scan_codex_models_from_dir(codex_home);
  check(models.is_array() && models.size() == 1, "scan_codex_models_from_dir: expected 1 model, got " + render(models));
  check_eq(at(models[0], {"id"}), "gpt-6.2-sol", "codex model id");
  check_eq(at(models[0], {"label"}), "GPT-6.2-Sol", "codex model label");
}

void live_ui_scenario(Run& run) {
  // A missing folder must give an ordinary answer with `live` false, not an exception. The bundle
  // is a temporary that lasts until the end of this statement, so the reference from `at` must not
  // be kept beyond it.
  check_eq(at(app::read_live_ui_bundle_from_dir(run.root / "missing_web"), {"live"}), false,
           "live UI bundle of a missing folder: live");
  fs::path web = run.root / "live_web";
  write_fixture(web / "app.css", "body { color: #111; }");
  write_fixture(web / "body.html", "<div id=\"root\">ok</div>");
  write_fixture(web / "app.js", "console.log('live');");
  // The three files are read together, and the checks below compare their contents exactly, so a
  // parser that trimmed or rewrote the text would fail.
  Json bundle = app::read_live_ui_bundle_from_dir(web);
  check_eq(at(bundle, {"live"}), true, "live UI bundle live");
  check_eq(at(bundle, {"css"}), "body { color: #111; }", "live UI bundle css");
  check_eq(at(bundle, {"body"}), "<div id=\"root\">ok</div>", "live UI bundle body");
  check_eq(at(bundle, {"js"}), "console.log('live');", "live UI bundle js");
}

void usage_stats_scenario(Run& run) {
  // This report counts cached tokens apart from the plain input, so the parser must add them up:
  // 2000 + 7000 + 1000 = 10000 input tokens, of which 7000 were read from the cache.
  Json anthropic_report = {
      {"input_tokens", 2000}, {"cache_read_input_tokens", 7000}, {"cache_creation_input_tokens", 1000}, {"output_tokens", 500}};
  auto claude = usage::parse_anthropic_usage_obj(anthropic_report, "claude-sonnet-4-6", 0.015);
  check(claude.has_value(), "anthropic usage parse");
  check_eq(claude->input_tokens, 10000, "anthropic usage input tokens");
  check_eq(claude->cache_read_tokens, 7000, "anthropic usage cache-read tokens");
  // Here the 16000 cached tokens are already part of the 20000 input tokens. Adding them as for
  // the other report would give 36000.
  Json openai_report = {{"input_tokens", 20000}, {"cached_input_tokens", 16000}, {"output_tokens", 400}};
  auto codex = usage::parse_openai_usage_obj(openai_report, "gpt-5.4");
  check(codex.has_value(), "codex usage parse");
  check_eq(codex->input_tokens, 20000, "openai usage input tokens");
  check_eq(codex->cache_read_tokens, 16000, "openai usage cache-read tokens");

  // Recorded straight into the run's state, the same one the tool below reads. The totals assume
  // that nothing was recorded earlier in the run.
  ai::record_ai_usage(*run.st, "claude_cli", "Claude CLI", "claude-sonnet-4-6", claude, true);
  ai::record_ai_usage(*run.st, "codex_cli", "Codex CLI", "gpt-5.4", codex, true);
  Json stats = run.tool("get_ai_usage_stats", Json::object());
  const Json& totals = at(stats, {"structuredContent", "totals"});
  check_eq(at(totals, {"calls"}), 2, "usage totals.calls");
  // 10000 + 20000 input tokens; likewise 7000 + 16000 = 23000 cache reads and 500 + 400 = 900
  // output tokens.
  check_eq(at(totals, {"inputTokens"}), 30000, "usage totals.inputTokens");
  check_eq(at(totals, {"cacheReadTokens"}), 23000, "usage totals.cacheReadTokens");
  check_eq(at(totals, {"outputTokens"}), 900, "usage totals.outputTokens");
  // 23000 / 30000 is 76.67 percent, given to one decimal. The comparison allows no tolerance, so a
  // value with more decimals would fail.
  check_eq(at(totals, {"cacheHitPct"}), 76.7, "usage totals.cacheHitPct");
  const Json& buckets = require_array(at(stats, {"structuredContent", "buckets"}), "usage buckets");
  // The two calls differ in provider and model, so they must not be merged into one bucket.
  check_eq(buckets.size(), 2, "usage buckets length");

  Json reset = run.tool("reset_ai_usage_stats", Json::object());
  // The totals are read from the reset's own answer, without a second query, so the tool has to
  // return the statistics as they stand after clearing.
  check_eq(at(reset, {"structuredContent", "totals", "calls"}), 0, "usage totals.calls after reset");
}

}  // namespace selftest

/*
 * Turns locally available usage data into JSON groups for display, each with a title, a list of
 * buckets and the lowest remaining percentage. The agy parser takes printed text, as JSON or as
 * tab-separated lines; the Claude parser reads one cache file; the Codex parser searches the
 * newest logs in a folder. All three express usage as whole percentages left, from 0 to 100,
 * through the same rounding function. Input that can't be used is skipped, so the result is an
 * empty array or nothing, not an error. The current time is passed in, in milliseconds for Claude
 * and in seconds for Codex.
 */
#include "cli_providers/quota_sources.hpp"

#include "cli_providers/tree_walk.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform/unicode_case.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

namespace cli_providers {
namespace {

using state::Json;

constexpr int64_t kFiveHoursMs = 18'000'000;
// Seven days in milliseconds: 7 × 24 × 3600 × 1000. A sample this old or older is not shown as a
// figure.
constexpr int64_t kSevenDaysMs = 604'800'000;
// Bounds the work when no recent log holds a usable report.
constexpr size_t kCodexFilesRead = 8;

const char* const kFiveHourLabel = "5h 额度";
const char* const kWeeklyLabel = "周额度";
const char* const kAgyAnthropicNote =
    "含 agy 内置附赠的 Claude Opus 5.5 / Sonnet 5.5（Google 暂未在 agy 内开放 Codex/GPT 模型，Codex 请切换至独立 Codex CLI）";
const char* const kClaudeTitle = "独立 Anthropic Claude 订阅 (桌面端缓存)";
const char* const kClaudeNote = "注：读取自本机 Claude 桌面端最近一次缓存；若仅在网页或 CLI 消耗额度，请点 ↗ 官网核对";
const char* const kClaudeStaleTitle = "独立 Anthropic Claude 订阅";
const char* const kClaudeStaleNote =
    "本机 Claude 桌面端缓存已超过 7 天未同步（CLI 无本地额度接口），请点击 ↗ 官网核对实时周额度";

// Gemini is tested first, so a name holding both words goes to "google". A pool named only after
// GPT falls under "other".
std::string vendor_key_of(std::string_view name) {
  std::string lower = state::ascii_lower(name);
  if (lower.find("gemini") != std::string::npos) return "google";
  if (lower.find("claude") != std::string::npos) return "anthropic";
  return "other";
}

// Each bucket must already hold an integer remainingPct. Buckets of 80 and 35 give 35; an empty
// list gives 100.
int64_t min_pct(const Json& buckets) {
  int64_t m = 100;
  for (const Json& b : buckets) m = std::min<int64_t>(m, b["remainingPct"].get<int64_t>());
  return m;
}

Json agy_group(const std::string& name, Json buckets) {
  std::string vendor = vendor_key_of(name);
  // The entries of a braced list are evaluated in order, so the minimum is taken before the
  // buckets are moved away. Swapping those two entries would read an emptied value.
  Json g{{"provider", "agy"},
         {"vendorKey", vendor},
         {"title", format_agy_group_title(name, vendor)},
         {"minRemainingPct", min_pct(buckets)},
         {"buckets", std::move(buckets)}};
  if (vendor == "anthropic") g["note"] = kAgyAnthropicNote;
  return g;
}

// Walks command, data, groups. A break in that path gives an empty array, which makes the caller
// try the tab-separated form.
Json agy_json_form(const Json& doc) {
  Json groups = Json::array();
  const Json* command = state::json_get(doc, "command");
  const Json* data = command ? state::json_get(*command, "data") : nullptr;
  const Json* pools = data ? state::json_get(*data, "groups") : nullptr;
  if (!pools || !pools->is_array()) return groups;
  for (const Json& pool : *pools) {
    std::string name = state::json_string(pool, "name").value_or("Models");
    const Json* list = state::json_get(pool, "buckets");
    if (!list || !list->is_array() || list->empty()) continue;
    Json buckets = Json::array();
    for (const Json& b : *list) {
      std::string window = state::json_string_or(b, "window");
      // A bucket that states no fraction counts as full, 100 percent. A fraction of 0.376 becomes
      // 38, and 1.2 is cut to 100.
      double fraction = state::json_number(b, "remaining_fraction").value_or(1.0);
      std::string label = window == "weekly" ? kWeeklyLabel
                          : window == "5h"   ? kFiveHourLabel
                                             : state::json_string(b, "name").value_or("Quota");
      buckets.push_back({{"window", window},
                         {"label", label},
                         {"remainingPct", whole_pct(std::min(1.0, std::max(0.0, fraction)) * 100.0)},
                         {"resetTime", state::json_string_or(b, "reset_time")},
                         {"hint", state::json_string_or(b, "description")}});
    }
    groups.push_back(agy_group(name, std::move(buckets)));
  }
  return groups;
}

// A decimal or exponent number with nothing around it (a leading sign allowed).
std::optional<double> strict_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // This filter keeps out "inf" and "nan", which from_chars would accept.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
  // from_chars takes a leading minus but not a plus, so the plus is removed first.
  std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be used up: "12e" parses as 12 with the "e" left over, and is refused.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Empty fields are kept, so later fields hold their positions. The views point into `line` and
// must not outlive it.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return out;
}

// Fields are pool name, window, percentage and an optional reset time. "Gemini", "5 hour", "42.6%"
// gives a 5h bucket with 43 left. A heading line drops out because its third field is not a
// number.
Json agy_text_form(std::string_view text) {
  std::map<std::string, Json> pools;  // byte order of the name
  for (std::string_view line : state::split_lines(text)) {
    auto fields = split_tabs(line);
    if (fields.size() < 3) continue;
    std::string pct_text = state::trim_unicode(fields[2]);
    while (!pct_text.empty() && pct_text.back() == '%') pct_text.pop_back();
    auto pct = strict_number(pct_text);
    if (!pct) continue;
    std::string window_text = state::ascii_lower(state::trim_unicode(fields[1]));
    // A window text without "hour" in it counts as weekly.
    bool hourly = window_text.find("hour") != std::string::npos;
    Json bucket{{"window", hourly ? "5h" : "weekly"},
                {"label", hourly ? kFiveHourLabel : kWeeklyLabel},
                {"remainingPct", whole_pct(*pct)},
                {"resetTime", fields.size() >= 4 ? state::trim_unicode(fields[3]) : std::string()},
                {"hint", ""}};
    Json& list = pools[state::trim_unicode(fields[0])];
    // A name seen for the first time comes out of the map as null and must become an array before
    // the push.
    if (list.is_null()) list = Json::array();
    list.push_back(std::move(bucket));
  }
  Json groups = Json::array();
  for (auto& [name, buckets] : pools) groups.push_back(agy_group(name, std::move(buckets)));
  return groups;
}

std::optional<int64_t> whole_i64(const Json* v) {
  if (!v) return std::nullopt;
  // Unsigned values also answer true to is_number_integer, so they are tested first; otherwise one
  // above the int64_t range would wrap. A floating-point number gives nothing, even 5.0.
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v->get<uint64_t>());
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

// `min` is JSON rather than an integer so that a group without figures can carry null.
Json claude_group(const char* title, const char* note, Json buckets, Json min) {
  return Json{{"provider", "claude_cli"}, {"vendorKey", "claude"}, {"title", title},         {"usageUrl", kClaudeUsageUrl},
              {"note", note},             {"buckets", std::move(buckets)}, {"minRemainingPct", std::move(min)}};
}

// The first character in upper case by the full mapping ("ß" gives "SS"), the rest kept.
std::string capitalise(const std::string& text) {
  if (text.empty() || !state::is_valid_utf8(text)) return text;
  // The text is known to be valid UTF-8 here, so the lead byte alone tells how many bytes the
  // first character takes.
  unsigned char lead = static_cast<unsigned char>(text[0]);
  size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return platform::unicode_upper(std::string_view(text).substr(0, len)) + text.substr(len);
}

std::optional<Json> codex_group_from_line(std::string_view line, int64_t now_s) {
  auto doc = state::parse_json(line);
  if (!doc) return std::nullopt;
  const Json* report = nullptr;
  // A rate_limits key inside payload wins even when its value is unusable; the top level is read
  // only when payload lacks the key.
  if (const Json* payload = state::json_get(*doc, "payload"); payload && payload->is_object() && payload->contains("rate_limits"))
    report = state::json_get(*payload, "rate_limits");
  else
    report = state::json_get(*doc, "rate_limits");
  if (!report || !report->is_object()) return std::nullopt;
  Json buckets = Json::array();
  for (const char* which : {"primary", "secondary"}) {
    const Json* entry = state::json_get(*report, which);
    if (!entry || !entry->is_object() || entry->empty()) continue;
    auto used = state::json_number(*entry, "used_percent");
    if (!used) continue;
    int64_t reset = whole_i64(state::json_get(*entry, "resets_at")).value_or(0);
    // Once the reset time has passed, the logged usage no longer applies and the window counts as
    // full. Before that, 37.5 percent used leaves 62.5, rounded to 63.
    int64_t remaining = (reset > 0 && now_s >= reset) ? 100 : whole_pct(100.0 - *used);
    auto minutes = whole_i64(state::json_get(*entry, "window_minutes"));
    // 300 minutes is a 5h window and 10080 a weekly one; a missing length counts as 5h.
    bool weekly = minutes && *minutes > 600;
    buckets.push_back({{"window", weekly ? "weekly" : "5h"},
                       {"label", weekly ? kWeeklyLabel : kFiveHourLabel},
                       {"remainingPct", remaining},
                       {"resetsAtTs", reset > now_s ? reset : 0}});
  }
  if (buckets.empty()) return std::nullopt;
  std::string plan = state::json_string(*report, "plan_type").value_or("subscription");
  std::string label = plan.empty() ? "Sub" : capitalise(plan);
  return Json{{"provider", "codex_cli"},
              {"vendorKey", "codex"},
              {"title", "独立 OpenAI Codex 订阅 (" + label + ")"},
              {"minRemainingPct", min_pct(buckets)},
              {"buckets", std::move(buckets)}};
}

}  // namespace

int64_t whole_pct(double value) {
  // NaN has to go first: clamp would let it through, and converting it to an integer is undefined.
  // Infinities are clamped to 0 or 100.
  if (std::isnan(value)) return 0;
  return static_cast<int64_t>(std::round(std::clamp(value, 0.0, 100.0)));
}

std::string format_agy_group_title(std::string_view pool_name, std::string_view vendor_key) {
  if (vendor_key == "google") return "反重力套餐 · Gemini 模型池";
  if (vendor_key == "anthropic") return "反重力套餐 · 附赠 Claude / GPT 池";
  return "反重力套餐 · " + std::string(pool_name);
}

Json parse_agy_usage_json(std::string_view text) {
  std::string trimmed = state::trim_unicode(text);
  if (trimmed.empty()) return Json::array();
  // Text that parses as JSON but yields no groups still falls through to the tab-separated form.
  if (auto doc = state::parse_json(trimmed)) {
    Json groups = agy_json_form(*doc);
    if (!groups.empty()) return groups;
  }
  return agy_text_form(trimmed);
}

std::optional<Json> parse_claude_plan_usage_file(const std::filesystem::path& path, int64_t now_ms) {
  auto doc = state::load_json_value(path);
  if (!doc) return std::nullopt;
  const Json* samples = state::json_get(*doc, "samples");
  if (!samples || !samples->is_array() || samples->empty()) return std::nullopt;
  // Walks from the end of the list, so the last sample with a usable figure decides alone, even
  // when it is stale.
  for (auto it = samples->rbegin(); it != samples->rend(); ++it) {
    const Json* u = state::json_get(*it, "u");
    if (!u || !u->is_object() || u->empty()) continue;
    auto fh = state::json_number(*u, "fh");
    auto sd = state::json_number(*u, "sd");
    if (!fh && !sd) continue;
    int64_t t = whole_i64(state::json_get(*it, "t")).value_or(0);
    // A sample time that is missing, not a whole number or in the future gives age 0, so its
    // figures are taken as current.
    int64_t age = (t > 0 && t < now_ms) ? now_ms - t : 0;
    if (t > 0 && age >= kSevenDaysMs) return claude_group(kClaudeStaleTitle, kClaudeStaleNote, Json::array(), nullptr);
    Json buckets = Json::array();
    // A five-hour figure from five or more hours ago describes a window that is over, so it shows
    // 100. With 40 used in both windows and a sample six hours old, the buckets read 100 and 60.
    if (fh)
      buckets.push_back({{"window", "5h"},
                         {"label", kFiveHourLabel},
                         {"remainingPct", age < kFiveHoursMs ? whole_pct(100.0 - *fh) : 100},
                         {"sampledAtMs", t}});
    if (sd)
      buckets.push_back({{"window", "weekly"}, {"label", kWeeklyLabel}, {"remainingPct", whole_pct(100.0 - *sd)}, {"sampledAtMs", t}});
    // Taken in a statement of its own, because the order of function arguments is unspecified and
    // the buckets are moved in the next call.
    int64_t m = min_pct(buckets);
    return claude_group(kClaudeTitle, kClaudeNote, std::move(buckets), m);
  }
  return std::nullopt;
}

std::optional<Json> parse_codex_rate_limits_from_dir(const std::filesystem::path& dir, int64_t now_s) {
  if (!state::is_dir(dir)) return std::nullopt;
  std::vector<FoundFile> logs = newest_files(dir, 0, [](const std::filesystem::path& name) {
    return state::ext_lower(name) == ".jsonl";
  });
  // Files of unknown age go before the cut, so they take none of the eight places.
  std::erase_if(logs, [](const FoundFile& f) { return !f.mtime_known; });
  if (logs.size() > kCodexFilesRead) logs.resize(kCodexFilesRead);
  for (const FoundFile& log : logs) {
    auto text = state::read_text_file(log.path);
    if (!text) continue;
    std::vector<std::string_view> lines = state::split_lines(*text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      // A plain text search spares parsing lines that can't match. Going upwards, the last usable
      // report in the newest log wins; a log without one leads on to the next.
      if (it->find("\"rate_limits\"") == std::string_view::npos) continue;
      if (auto group = codex_group_from_line(*it, now_s)) return group;
    }
  }
  return std::nullopt;
}

}  // namespace cli_providers

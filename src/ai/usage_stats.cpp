/*
 * Counts AI calls, tokens and costs in one JSON document on disk, and answers queries from it.
 * Nothing is cached in memory: each operation loads the document, and a change saves it whole, so
 * ai_store_lock has to be held from the load to the save. A call is folded into the row of its
 * provider and model and also appended to a bounded list, and the answer is built from both. The
 * same document remembers the last totals of each session, from which a cumulative report is
 * turned into one turn's share.
 */
#include "ai/usage_stats.hpp"

#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"

#include <algorithm>
#include <mutex>

namespace ai {
namespace {

using usage::round_half_away;
using usage::saturating_add;
using state::Json;

// The document stores up to kKeptCalls calls, but an answer carries only the newest kAnsweredCalls
// of them.
constexpr size_t kKeptCalls = 100;
constexpr size_t kKeptSessions = 200;
constexpr size_t kAnsweredCalls = 20;
// The order matters: stats_answer addresses its seven-element arrays by these positions, so 0 is
// calls, 1 callsOk, 2 callsWithUsage, 3 input, 4 cache read and 6 output. Moving or adding a name
// means changing those indexes and sizes too.
const char* const kCounters[] = {"calls",           "callsOk",          "callsWithUsage", "inputTokens",
                                 "cacheReadTokens", "cacheWriteTokens", "outputTokens"};

std::filesystem::path stats_path(const std::filesystem::path& data_dir) { return data_dir / "ai_usage_stats.json"; }

// A missing, negative, fractional or non-numeric value gives nullopt, which lets callers choose
// their own fallback. Unsigned is tested first because a value above the int64_t range would not
// survive the signed read.
std::optional<uint64_t> non_negative_int(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

double number_or_zero(const Json* v) { return v && v->is_number() ? v->get<double>() : 0.0; }

// A counter that is missing or unreadable restarts at `amount`; a readable one grows and stops at
// the maximum instead of wrapping round to a small number.
void add_to_counter(Json& row, const char* key, uint64_t amount) {
  auto stored = non_negative_int(state::json_get(row, key));
  row[key] = stored ? usage::saturating_add(*stored, amount) : amount;
}

Json pct_or_null(uint64_t cache_read, uint64_t input) {
  auto pct = usage::cache_hit_percent(cache_read, input);
  return pct ? Json(*pct) : Json(nullptr);
}

// Takes ai_store_lock itself, so callers must have released it. It only reads: defaults filled in
// here go into the answer, not back into the file.
Json stats_answer(state::AppState& st) {
  std::lock_guard lock(st.ai_store_lock);
  Json doc = load_usage_stats_doc(st.data_dir);
  struct Row {
    Json value;
    double last_used;
  };
  std::vector<Row> rows;
  uint64_t totals[7] = {0, 0, 0, 0, 0, 0, 0};
  double total_cost = 0;
  for (const auto& [key, stored] : doc["byBucket"].items()) {
    if (!stored.is_object()) continue;
    uint64_t v[7];
    v[0] = non_negative_int(state::json_get(stored, "calls")).value_or(0);
    // A row without a readable callsOk counts all its calls as successful.
    v[1] = non_negative_int(state::json_get(stored, "callsOk")).value_or(v[0]);
    for (int i = 2; i < 7; ++i) v[i] = non_negative_int(state::json_get(stored, kCounters[i])).value_or(0);
    double cost = number_or_zero(state::json_get(stored, "costUsd"));
    double last_used = number_or_zero(state::json_get(stored, "lastUsedAt"));
    Json row{{"key", key},
             {"provider", state::json_string_or(stored, "provider")},
             {"providerLabel", state::json_string_or(stored, "providerLabel")},
             {"model", state::json_string_or(stored, "model", "default")},
             {"cacheHitPct", v[2] != 0 ? pct_or_null(v[4], v[3]) : Json(nullptr)},
             {"costUsd", usage::round_half_away(cost, 4)},
             {"lastUsedAt", last_used}};
    for (int i = 0; i < 7; ++i) {
      row[kCounters[i]] = v[i];
      // Totals are summed from the same defaulted values the rows show, so the two agree.
      totals[i] = usage::saturating_add(totals[i], v[i]);
    }
    total_cost += cost;
    rows.push_back({std::move(row), last_used});
  }
  // Most recently used first; the stable sort keeps rows with equal times in document order.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.last_used > b.last_used; });

  // The overall percentage comes from the summed tokens, not from averaging the rows' percentages,
  // so large rows weigh more. It is null when no call reported usage.
  Json totals_json{{"cacheHitPct", totals[2] != 0 ? pct_or_null(totals[4], totals[3]) : Json(nullptr)},
                   {"costUsd", usage::round_half_away(total_cost, 4)}};
  for (int i = 0; i < 7; ++i) totals_json[kCounters[i]] = totals[i];
  Json buckets = Json::array();
  for (Row& r : rows) buckets.push_back(std::move(r.value));
  Json recent = Json::array();
  // Stored oldest first, answered newest first: with 100 calls kept, i = 0 takes index 99 and i =
  // 19, the last, takes index 80.
  const Json& stored_recent = doc["recent"];
  for (size_t i = 0; i < stored_recent.size() && i < kAnsweredCalls; ++i)
    recent.push_back(stored_recent[stored_recent.size() - 1 - i]);
  const Json* updated = state::json_get(doc, "updatedAt");
  return state::bare_ok(Json{{"totals", std::move(totals_json)},
                             {"buckets", std::move(buckets)},
                             {"recent", std::move(recent)},
                             {"updatedAt", updated && updated->is_number() ? *updated : Json(0)}});
}

// The recording rule: the call counted in its bucket and appended to recent.
void add_call(Json& doc, const UsageCall& call, double now) {
  // The model named in the usage report wins over the one the call was made with, and "default"
  // stands in when both are blank. Provider "p" with no model is thus counted under "p::default".
  std::string chosen = call.usage ? state::trim_unicode(call.usage->model) : "";
  if (chosen.empty()) chosen = state::trim_unicode(call.model);
  if (chosen.empty()) chosen = "default";
  std::string bucket = call.provider_id + "::" + chosen;

  usage::TokenUsage counts = call.usage.value_or(usage::TokenUsage{});
  // A report whose four token counts are all zero is treated as no usage, so it does not raise
  // callsWithUsage; a cost in it is still added.
  bool has_usage = call.usage && (counts.input_tokens || counts.cache_read_tokens || counts.cache_write_tokens ||
                                  counts.output_tokens);
  double cost = call.usage && call.usage->cost_usd ? *call.usage->cost_usd : 0.0;

  Json& by_bucket = doc["byBucket"];
  if (!by_bucket.contains(bucket)) {
    Json row{{"key", bucket}, {"provider", call.provider_id}, {"providerLabel", call.provider_label}, {"model", chosen},
             {"costUsd", 0.0}, {"lastUsedAt", now}};
    for (const char* c : kCounters) row[c] = 0;
    by_bucket[bucket] = std::move(row);
  }
  // A stored bucket that is not an object is left untouched; the call still reaches the recent
  // list below.
  if (Json& row = by_bucket[bucket]; row.is_object()) {
    // Rewritten on each call, so the row shows the latest label.
    row["provider"] = call.provider_id;
    row["providerLabel"] = call.provider_label;
    row["model"] = chosen;
    add_to_counter(row, "calls", 1);
    if (call.ok) add_to_counter(row, "callsOk", 1);
    if (has_usage) {
      add_to_counter(row, "callsWithUsage", 1);
      add_to_counter(row, "inputTokens", counts.input_tokens);
      add_to_counter(row, "cacheReadTokens", counts.cache_read_tokens);
      add_to_counter(row, "cacheWriteTokens", counts.cache_write_tokens);
      add_to_counter(row, "outputTokens", counts.output_tokens);
    }
    // The row's sum is rounded to four decimals at each addition, for example 1.2345 + 0.0102
    // gives 1.2447; the recent entry keeps the call's cost unrounded.
    if (cost > 0) row["costUsd"] = usage::round_half_away(number_or_zero(state::json_get(row, "costUsd")) + cost, 4);
    row["lastUsedAt"] = now;
  }

  Json& recent = doc["recent"];
  // Appending at the end keeps the list oldest first, which both the trimming below and the
  // reversed read in stats_answer rely on.
  recent.push_back(Json{{"ts", now},
                        {"provider", call.provider_id},
                        {"providerLabel", call.provider_label},
                        {"model", chosen},
                        {"ok", call.ok},
                        {"hasUsage", has_usage},
                        {"inputTokens", counts.input_tokens},
                        {"cacheReadTokens", counts.cache_read_tokens},
                        {"cacheWriteTokens", counts.cache_write_tokens},
                        {"outputTokens", counts.output_tokens},
                        {"cacheHitPct", has_usage ? pct_or_null(counts.cache_read_tokens, counts.input_tokens)
                                                  : Json(nullptr)},
                        {"costUsd", cost > 0 ? Json(cost) : Json(nullptr)}});
  // Cuts the surplus from the old end: 101 entries lose the first one, and a longer list loaded
  // from disk is cut to the limit at once.
  if (recent.size() > kKeptCalls) recent.erase(recent.begin(), recent.begin() + (recent.size() - kKeptCalls));
  doc["updatedAt"] = now;
}

}  // namespace

Json empty_usage_stats_doc() {
  return Json{{"version", 1}, {"updatedAt", 0.0}, {"byBucket", Json::object()}, {"recent", Json::array()}};
}

Json load_usage_stats_doc(const std::filesystem::path& data_dir, bool* parsed, state::Kept how) {
  auto doc = state::load_json_kept(stats_path(data_dir), how);
  const bool whole = doc && doc->is_object();
  if (parsed) *parsed = whole;
  if (!whole) return empty_usage_stats_doc();
  // Indexing a missing key inserts null, so this one test covers both an absent member and one of
  // the wrong type. Other members, such as sessionTotals, pass through unchanged.
  if (!(*doc)["byBucket"].is_object()) (*doc)["byBucket"] = Json::object();
  if (!(*doc)["recent"].is_array()) (*doc)["recent"] = Json::array();
  return std::move(*doc);
}

void add_usage_to_batch(const std::filesystem::path& data_dir, const UsageCall& call, state::DocumentBatch& batch) {
  try {
    bool parsed = false;
    Json doc = load_usage_stats_doc(data_dir, &parsed, state::Kept::Take);
    add_call(doc, call, state::now_ts_f64());
    // The batch is touched last, so an exception while loading or counting leaves the caller's
    // other documents in it as they were.
    batch.add(stats_path(data_dir), doc, parsed ? state::Target::Parsed : state::Target::Unchecked);
  } catch (...) {
    // Statistics are a by-product of a turn that already succeeded; nothing to report.
  }
}

void record_ai_usage(state::AppState& st, const std::string& provider_id, const std::string& provider_label,
                     const std::string& model, const std::optional<usage::TokenUsage>& usage, bool ok) {
  // Covers what add_usage_to_batch does not catch itself: taking the lock, building the batch and
  // committing it.
  try {
    std::lock_guard lock(st.ai_store_lock);
    state::DocumentBatch batch(state::DocumentBatch::Folders::Behind);
    add_usage_to_batch(st.data_dir, UsageCall{provider_id, provider_label, model, usage, ok}, batch);
    (void)batch.commit();
  } catch (...) {
  }
}

usage::TokenUsage take_session_share(state::AppState& st, const std::string& session_key, const usage::TokenUsage& reported,
                              RunningTotals totals) {
  // A report without running totals is already the call's own, so neither the lock nor the file is
  // needed.
  if (!totals.tokens && !totals.cost) return reported;
  try {
    std::lock_guard lock(st.ai_store_lock);
    bool parsed = false;
    Json doc = load_usage_stats_doc(st.data_dir, &parsed);
    Json& sessions = doc["sessionTotals"];
    if (!sessions.is_object()) sessions = Json::object();
    // `seen` points into `sessions`, so the share has to be worked out before the entry is
    // overwritten below.
    const Json* seen = state::json_get(sessions, session_key);
    auto last = [&](const char* key) { return seen ? non_negative_int(state::json_get(*seen, key)).value_or(0) : 0; };
    const double last_cost = seen ? number_or_zero(state::json_get(*seen, "costUsd")) : 0.0;
    const double cost = reported.cost_usd.value_or(0.0);

    usage::TokenUsage share = reported;
    if (totals.tokens && seen) {
      // All four counts must have held or grown, otherwise none is reduced. Last input 1000 and
      // output 200, now 1500 and 260, gives a share of 500 and 60; an input of 900 instead leaves
      // the whole report as the share.
      bool grew = reported.input_tokens >= last("inputTokens") && reported.cache_read_tokens >= last("cacheReadTokens") &&
                  reported.cache_write_tokens >= last("cacheWriteTokens") && reported.output_tokens >= last("outputTokens");
      if (grew) {
        share.input_tokens -= last("inputTokens");
        share.cache_read_tokens -= last("cacheReadTokens");
        share.cache_write_tokens -= last("cacheWriteTokens");
        share.output_tokens -= last("outputTokens");
      }
    }
    // Cost is judged apart from the tokens: a last total of 0.50 and a report of 0.80 give 0.30,
    // while a lower total is taken whole.
    if (totals.cost && seen && reported.cost_usd && cost >= last_cost) share.cost_usd = cost - last_cost;

    // Stores the reported totals, not the share, since the next report is again cumulative and
    // must be compared with them.
    sessions[session_key] = Json{{"inputTokens", reported.input_tokens},
                                 {"cacheReadTokens", reported.cache_read_tokens},
                                 {"cacheWriteTokens", reported.cache_write_tokens},
                                 {"outputTokens", reported.output_tokens},
                                 {"costUsd", cost},
                                 {"seenAt", state::now_ts_f64()}};
    // Drops the sessions seen longest ago until the limit holds; an entry without a numeric seenAt
    // counts as 0 and so goes early.
    while (sessions.size() > kKeptSessions) {
      auto oldest = sessions.begin();
      for (auto it = sessions.begin(); it != sessions.end(); ++it)
        if (number_or_zero(state::json_get(it.value(), "seenAt")) < number_or_zero(state::json_get(oldest.value(), "seenAt")))
          oldest = it;
      sessions.erase(oldest);
    }
    state::save_json_atomic(stats_path(st.data_dir), doc, parsed ? state::Target::Parsed : state::Target::Unchecked);
    return share;
  } catch (...) {
    // Reached even when the share was already computed but a later step threw; the full report is
    // returned then.
    return reported;
  }
}

Json handle_get_ai_usage_stats(state::AppState& st) { return stats_answer(st); }

Json handle_reset_ai_usage_stats(state::AppState& st) {
  {
    // The inner block ends the lock before stats_answer takes it again.
    std::lock_guard lock(st.ai_store_lock);
    // The sessions' last totals stay: the next turn of a session still counts its own share.
    Json fresh = empty_usage_stats_doc();
    bool parsed = false;
    Json old = load_usage_stats_doc(st.data_dir, &parsed);
    if (const Json* sessions = state::json_get(old, "sessionTotals"); sessions && sessions->is_object())
      fresh["sessionTotals"] = *sessions;
    state::save_json_atomic(stats_path(st.data_dir), fresh, parsed ? state::Target::Parsed : state::Target::Unchecked);
  }
  // Reads the file anew, so the answer shows what is stored after the reset.
  return stats_answer(st);
}

}  // namespace ai

// The usage statistics ai_usage_stats.json: calls, tokens and costs per engine and model,
// and the newest 100 calls one by one.
#pragma once

#include "usage/token_usage.hpp"
#include "core/app_state.hpp"
#include "core/documents.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace ai {

using usage::TokenUsage;

// {version 1, updatedAt 0.0, byBucket {}, recent []}
state::Json empty_usage_stats_doc();
// The document, with byBucket and recent repaired; a new one when it is missing or damaged.
// `parsed`, when given, is set to whether the file was read and parsed as an object;
// Kept::Take for a caller that saves the document next.
state::Json load_usage_stats_doc(const std::filesystem::path& data_dir, bool* parsed = nullptr,
                                 state::Kept how = state::Kept::Copy);

// Adds one call under ai_store_lock; never fails towards its caller.
void record_ai_usage(state::AppState& st, const std::string& provider_id, const std::string& provider_label,
                     const std::string& model, const std::optional<usage::TokenUsage>& usage, bool ok);

// One call as record_ai_usage counts it.
struct UsageCall {
  std::string provider_id, provider_label, model;
  std::optional<usage::TokenUsage> usage;
  bool ok = true;
};
// record_ai_usage for a caller that holds ai_store_lock and writes other documents of that
// lock with it: the document with the call added goes into `batch`, written when the caller
// commits it. Never fails towards its caller.
void add_usage_to_batch(const std::filesystem::path& data_dir, const UsageCall& call, state::DocumentBatch& batch);

// Which part of an agent's usage report is its session's running total rather than the
// call's own: Codex CLI reports the tokens of the whole thread, Claude Code the cost of
// the whole session.
struct RunningTotals {
  bool tokens = false;
  bool cost = false;
};

// The turn's own share of a report whose `totals` are the session's running totals: the
// difference from the last total seen for `session_key` (kept in the statistics document
// beside the counts, and through a reset), which becomes `reported`. The first report of
// a session, or one in which a total went down (the session started over), is its own
// share. Never fails: without the document the report is taken as it is.
usage::TokenUsage take_session_share(state::AppState& st, const std::string& session_key, const usage::TokenUsage& reported,
                              RunningTotals totals);

// {structuredContent: {totals, buckets, recent, updatedAt}}
state::Json handle_get_ai_usage_stats(state::AppState& st);
state::Json handle_reset_ai_usage_stats(state::AppState& st);

}  // namespace ai

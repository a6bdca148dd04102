// The usage statistics ai_usage_stats.json: calls, tokens and costs per engine and model,
// and the newest 100 calls one by one.
#pragma once

#include "cli_providers/token_usage.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace ai {

using cli_providers::TokenUsage;

// {version 1, updatedAt 0.0, byBucket {}, recent []}
state::Json empty_usage_stats_doc();
// The document, with byBucket and recent repaired; a new one when it is missing or damaged.
state::Json load_usage_stats_doc(const std::filesystem::path& data_dir);

// Adds one call under ai_store_lock; never fails towards its caller.
void record_ai_usage(state::AppState& st, const std::string& provider_id, const std::string& provider_label,
                     const std::string& model, const std::optional<TokenUsage>& usage, bool ok);

// {structuredContent: {totals, buckets, recent, updatedAt}}
state::Json handle_get_ai_usage_stats(state::AppState& st);
state::Json handle_reset_ai_usage_stats(state::AppState& st);

}  // namespace ai

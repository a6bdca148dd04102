// The agents' own quota records turned into quota groups for the quota view: the output of
// `agy usage --json`, the Claude desktop app's plan-usage history and the rate limits in the
// Codex session logs. Readers only: they run nothing and write nothing.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cli_providers {

// The Claude web application's usage page, shown with every Claude group.
inline constexpr std::string_view kClaudeUsageUrl = "https://claude.ai/settings/usage";

// The agy usage query's output, JSON form else TAB-separated text form; [] when neither.
state::Json parse_agy_usage_json(std::string_view text);
std::string format_agy_group_title(std::string_view pool_name, std::string_view vendor_key);

// One plan-usage-history.json, read at `now_ms` (Unix milliseconds); nothing when unusable.
std::optional<state::Json> parse_claude_plan_usage_file(const std::filesystem::path& path, int64_t now_ms);

// The newest rate-limit report among the 8 newest .jsonl files below `sessions_dir`, read
// at `now_s` (Unix seconds); nothing when there is none.
std::optional<state::Json> parse_codex_rate_limits_from_dir(const std::filesystem::path& sessions_dir, int64_t now_s);

// A percentage as the view stores it: clamped to 0..100, rounded half away from zero.
int64_t whole_pct(double value);

}  // namespace cli_providers

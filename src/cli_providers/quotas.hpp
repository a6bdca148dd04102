// Gathering the subscription quotas from what the agents leave on this machine: agy's usage
// query, the Claude desktop app's plan-usage cache, the Codex session logs.
#pragma once

#include "core/json.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace cli_providers {

// How long `agy usage --json` may run before it is killed (and contributes nothing).
inline constexpr std::chrono::milliseconds kAgyUsageLimit{15000};

// {groups, fetchedAt}: every agy group, then at most one Claude group (a placeholder when
// Claude Code is installed but no cache file gives one), then at most one Codex group.
state::Json query_ai_quotas(const std::optional<std::string>& agy_path, bool claude_found, bool codex_found,
                            std::chrono::milliseconds agy_limit = kAgyUsageLimit);

// The group of the newest plan-usage-history.json that gives one, read at now_ms.
std::optional<state::Json> find_claude_plan_usage_snapshot(int64_t now_ms);

}  // namespace cli_providers

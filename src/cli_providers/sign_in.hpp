// Signing in to the three npm-distributed agents (Codex CLI, Claude Code, Gemini CLI): the
// probe that checks an agent's sign-in, and the launch of its sign-in or installer.
// Both answer {structuredContent: ...} and never fail.
#pragma once

#include "core/json.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace cli_providers {

// How long the probe waits for `claude auth status`.
inline constexpr std::chrono::seconds kClaudeStatusLimit{15};

// `settings` is the AI settings object (the configured paths are read from it).
state::Json ensure_external_cli_logged_in(std::string_view kind, const state::Json& settings);
state::Json launch_external_cli_setup(std::string_view kind, const state::Json& settings);

// The sign-in tests, apart from the finders. The home folder holds the agents' files.
bool codex_auth_file_signed_in(std::string_view auth_json_text);
bool claude_status_signed_in(std::string_view status_output);
// Runs `<exe> auth status` for at most `limit`; a run that does not end in time counts
// as not signed in.
bool claude_signed_in(const std::string& exe, std::chrono::milliseconds limit = kClaudeStatusLimit);

}  // namespace cli_providers

// Signing in to the three npm-distributed agents (Codex CLI, Claude Code, Gemini CLI): the
// probe that checks an agent's sign-in and the launch of its sign-in or installer.
// Both answer {structuredContent: ...} and never fail.
//
// What is built so far: the kind table, the answers for an unknown kind and for an agent
// that is not installed. Probing the sign-in state of a found agent and starting its
// sign-in or installer console belong to the agents' work; until then those cases answer
// with `error` saying so and start nothing.
#pragma once

#include "core/json.hpp"

#include <string_view>

namespace cli_providers {

// `settings` is the AI settings object (the configured paths are read from it).
state::Json ensure_external_cli_logged_in(std::string_view kind, const state::Json& settings);
state::Json launch_external_cli_setup(std::string_view kind, const state::Json& settings);

}  // namespace cli_providers

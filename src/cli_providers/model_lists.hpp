// The model lists the AI settings view offers for Codex CLI, Claude Code and Gemini CLI.
#pragma once

#include "core/json.hpp"

#include <string>

namespace cli_providers {

// {codexModels, claudeModels, geminiModels}, each [{id, label}]; built afresh each call
// from the files in the home folder (and, for Codex without a cache of its own, from the
// program at `codex_path`, "" when none was found). Never fails.
state::Json scan_external_cli_models(const std::string& codex_path = "");

}  // namespace cli_providers

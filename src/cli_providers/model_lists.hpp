// The model lists the AI settings view offers for Codex CLI, Claude Code and Gemini CLI.
#pragma once

#include "core/json.hpp"

namespace cli_providers {

// {codexModels, claudeModels, geminiModels}, each [{id, label}]; built afresh each call
// from the files in the home folder. Never fails.
state::Json scan_external_cli_models();

}  // namespace cli_providers

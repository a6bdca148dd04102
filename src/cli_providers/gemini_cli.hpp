// Gemini CLI: a fixed instruction and the model on the command line, the whole prompt on
// standard input, its plain-text output as the reply. No session, no usage.
#pragma once

#include "cli_providers/agent_run.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace cli_providers {

// ["--yolo" unless read-only] ["-m", model trimmed, when not blank] "-p" and the
// instruction to follow standard input.
std::vector<std::string> gemini_cli_args(bool read_only, std::string_view model);

state::Result<std::string> exec_gemini_cli(const std::string& exe, const std::string& prompt,
                                           const std::filesystem::path& cwd, bool read_only, std::string_view model,
                                           const CancelFlag& cancel, const ProgressCallback& progress);

}  // namespace cli_providers

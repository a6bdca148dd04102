// Gemini CLI: a fixed instruction and the model on the command line, the whole prompt on
// standard input, its plain-text output as the reply. No session, no usage. It runs in
// the project folder without asking the author to trust the folder first (--skip-trust:
// headless, it would refuse every folder it was not told about with exit code 55).
#pragma once

#include "cli_providers/agent_run.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace cli_providers {

// "--skip-trust", ["--yolo" unless read-only], ["-m", model trimmed, when not blank],
// "--include-directories=DIR" for each extra folder it can take, "-p" and the instruction
// to follow standard input. The option splits its value at commas, so a folder whose
// name holds one is left out (it would reach Gemini CLI as two other folders).
std::vector<std::string> gemini_cli_args(bool read_only, std::string_view model,
                                         const std::vector<std::string>& include_dirs = {});
bool gemini_can_include_dir(std::string_view dir);

// The error output without Gemini CLI's own banner lines (colour support, YOLO mode,
// ripgrep, cached credentials) and the stack frames of its error reports, which
// otherwise fill the 600 characters a failure shows before its cause.
std::string drop_gemini_noise(std::string_view error_output);

state::Result<state::SharedText> exec_gemini_cli(const std::string& exe, const std::string& prompt,
                                                 const std::filesystem::path& cwd, bool read_only,
                                                 std::string_view model, const CancelFlag& cancel,
                                                 const ProgressCallback& progress,
                                                 const std::vector<std::string>& include_dirs = {});

}  // namespace cli_providers

// The user's own command template (the setting customCliCmd): split into an argument
// array with quotes, its placeholders filled in, run as a plain-text agent. Never a shell.
#pragma once

#include "cli_providers/agent_run.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace cli_providers {

struct ExpandedCustomCli {
  std::string program;
  std::vector<std::string> args;  // none empty
  // A token held {prompt_file} or {prompt}: the prompt goes in the arguments and
  // standard input is closed; otherwise the prompt is written to standard input.
  bool uses_prompt_placeholder = false;
};

// Tokens at white space outside quotes; "..." and '...' group (also inside a token) and
// are removed; inside double quotes \" and \\ are escapes, every other backslash stays.
std::vector<std::string> split_command_template(std::string_view template_text);

// Fills {prompt_file}, {prompt}, {cwd} (the path keys of the file and folder) and {model}
// (trimmed) in one pass over each token, so that text substituted in is never expanded
// again; tokens left empty are dropped.
state::Result<ExpandedCustomCli> expand_custom_cli_template(std::string_view template_text,
                                                            const std::filesystem::path& prompt_file,
                                                            std::string_view prompt_value,
                                                            const std::filesystem::path& cwd, std::string_view model);

// The text "{prompt}" stands for: the prompt itself up to 3500 bytes, else an
// instruction to read the prompt file.
std::string custom_cli_prompt_value(std::string_view prompt, const std::filesystem::path& prompt_file);

// Writes the whole prompt to tmp_dir/prompt.md (left for the caller to remove), expands
// the template and runs it in `cwd`; the reply is its standard output.
state::Result<state::SharedText> exec_custom_cli(std::string_view template_text, const std::string& prompt,
                                                 const std::filesystem::path& cwd, const std::filesystem::path& tmp_dir,
                                                 std::string_view model, const CancelFlag& cancel,
                                                 const ProgressCallback& progress);

}  // namespace cli_providers

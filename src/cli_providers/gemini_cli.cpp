#include "cli_providers/gemini_cli.hpp"

#include "cli_providers/command.hpp"
#include "core/text.hpp"

namespace cli_providers {

std::vector<std::string> gemini_cli_args(bool read_only, std::string_view model) {
  std::vector<std::string> args;
  if (!read_only) args.push_back("--yolo");
  std::string m = state::trim_unicode(model);
  if (!m.empty()) {
    args.push_back("-m");
    args.push_back(std::move(m));
  }
  args.push_back("-p");
  args.push_back("Follow all instructions provided via stdin.");
  return args;
}

state::Result<std::string> exec_gemini_cli(const std::string& exe, const std::string& prompt,
                                           const std::filesystem::path& cwd, bool read_only, std::string_view model,
                                           const CancelFlag& cancel, const ProgressCallback& progress) {
  platform::ProcessSpec spec = build_cli_command(exe, gemini_cli_args(read_only, model));
  spec.cwd = cwd;
  RunnerTexts texts{"Running Google Gemini CLI...", "Failed starting Gemini CLI (" + exe + "): ",
                    "Gemini CLI exited with code "};
  return run_plain_text_agent(std::move(spec), prompt, texts, cancel, progress);
}

}  // namespace cli_providers

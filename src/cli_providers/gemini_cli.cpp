/*
 * Runs Gemini CLI once for one prompt and tidies its error output. The argument list is built
 * first and becomes a process spec with the working folder set; then the shared plain-text runner
 * takes over with the prompt, the status texts and the noise filter. Nothing is kept between
 * calls.
 */
#include "cli_providers/gemini_cli.hpp"

#include "cli_providers/ansi.hpp"
#include "cli_providers/command.hpp"
#include "core/text.hpp"

namespace cli_providers {

namespace {

// Lines Gemini CLI writes on every start, whatever happens next.
constexpr std::string_view kBannerStarts[] = {
    "Warning: 256-color support not detected",
    "YOLO mode is enabled.",
    "Ripgrep is not available.",
    "Loaded cached credentials.",
    "Approval mode overridden to",
};

// Blank lines count as noise too. A line whose text starts with "at " is dropped only when
// trimming shortened it, so "at least one file is needed" written flush left stays.
bool is_noise(std::string_view line) {
  std::string trimmed = state::trim_unicode(line);
  if (trimmed.empty()) return true;
  for (std::string_view banner : kBannerStarts)
    if (state::starts_with(trimmed, banner)) return true;
  // "    at fn (file:///.../bundle/chunk.js:1:2)": a frame of a JavaScript stack trace.
  return line.size() > trimmed.size() && state::starts_with(trimmed, "at ");
}

}  // namespace

bool gemini_can_include_dir(std::string_view dir) {
  return !state::is_blank(dir) && dir.find(',') == std::string_view::npos;
}

std::vector<std::string> gemini_cli_args(bool read_only, std::string_view model,
                                         const std::vector<std::string>& include_dirs) {
  std::vector<std::string> args{"--skip-trust"};
  if (!read_only) args.push_back("--yolo");
  std::string m = state::trim_unicode(model);
  if (!m.empty()) {
    args.push_back("-m");
    args.push_back(std::move(m));
  }
  for (const std::string& dir : include_dirs)
    if (gemini_can_include_dir(dir)) args.push_back("--include-directories=" + dir);
  args.push_back("-p");
  args.push_back("Follow all instructions provided via stdin.");
  return args;
}

std::string drop_gemini_noise(std::string_view error_output) {
  std::string out;
  for (std::string_view raw : state::split_lines(error_output)) {
    // Colours come off before the test, since an escape sequence ahead of a banner would defeat
    // the prefix match.
    std::string line = strip_ansi_codes(raw);
    if (is_noise(line)) continue;
    // The newline goes between kept lines, so error output that is all noise gives an empty
    // string.
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

state::Result<state::SharedText> exec_gemini_cli(const std::string& exe, const std::string& prompt,
                                                 const std::filesystem::path& cwd, bool read_only,
                                                 std::string_view model, const CancelFlag& cancel,
                                                 const ProgressCallback& progress,
                                                 const std::vector<std::string>& include_dirs) {
  platform::ProcessSpec spec = build_cli_command(exe, gemini_cli_args(read_only, model, include_dirs));
  spec.cwd = cwd;
  // The two failure texts end open, so that the cause or the exit code can follow them.
  RunnerTexts texts{"Running Google Gemini CLI...", "Failed starting Gemini CLI (" + exe + "): ",
                    "Gemini CLI exited with code "};
  return run_plain_text_agent(std::move(spec), prompt, texts, cancel, progress, &drop_gemini_noise);
}

}  // namespace cli_providers

/*
 * Runs agy once on a prompt in a work folder and turns what it leaves into a reply or a failure
 * text. The prompt argument is prepared first, then each output line is fed into one event state
 * that collects the reply, the usage and the error detail while the text so far is reported. After
 * the process ends, a reply file in the folder replaces the streamed text, and only then is the
 * exit code judged.
 */
#include "ai/agy_style_run.hpp"

#include "ai/agent_files.hpp"
#include "cli_providers/agy_run.hpp"
#include "cli_providers/command.hpp"
#include "core/documents.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace ai {
namespace {

namespace fs = std::filesystem;
using R = state::Result<AgyStyleReply>;

// A reply file past this size is not read: the streamed reply stands.
constexpr std::uintmax_t kStyleOutputMaxBytes = 8u << 20;

// The reply file's text when the agent left one that is readable and not blank. It is read
// without following a link: the agent cannot have a file elsewhere taken as its reply.
std::optional<std::string> style_output_text(const fs::path& work_dir) {
  auto text = state::read_file_below(work_dir, std::string(kStyleOutputFile), kStyleOutputMaxBytes);
  if (!text || text->size() > kStyleOutputMaxBytes || !state::is_valid_utf8(*text) || state::is_blank(*text))
    return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::vector<std::string> agy_style_args(const AiSettings& settings, const std::string& prompt_arg) {
  std::vector<std::string> args = cli_providers::build_agy_base_args("accept-edits", state::json_string_or(settings, "agyEffort", "medium"),
                                                      state::json_string_or(settings, "agyModel", ""), std::nullopt);
  // The base arguments may hold the flag already, so it is added only when absent.
  if (std::find(args.begin(), args.end(), "--disable-slash-commands") == args.end())
    args.push_back("--disable-slash-commands");
  args.insert(args.end(), {"-p", prompt_arg});
  return args;
}

state::Result<AgyStyleReply> run_agy_style_prompt(const std::string& agy_path, const std::string& prompt,
                                                  const fs::path& work_dir, const AiSettings& settings,
                                                  const cli_providers::CancelFlag& cancel,
                                                  const cli_providers::ProgressCallback& progress) {
  std::error_code ec;
  // A file left by an earlier run in this folder would otherwise be taken as this run's reply.
  // With the error code a failed removal does not throw.
  fs::remove(work_dir / std::string(kStyleOutputFile), ec);
  auto prompt_arg = cli_providers::prepare_agy_prompt_arg(work_dir / kAgentTmpDirName, prompt);
  if (!prompt_arg) return R::fail(prompt_arg.error());

  cli_providers::AgyEventState st;
  st.any_event_response = false;
  size_t streamed = 0;  // the deltas only grow: each report keeps what the last one had
  const std::string streaming_stage(kAgyStyleStreamingStage);
  cli_providers::AgyJobReport report{nullptr, [&](const std::string& text) {
                        // The third argument is the length of the previous report: "Hel" is sent
                        // with 0, then "Hello" with 3, so the receiver can tell which part it
                        // already has.
                        if (progress) progress(streaming_stage, text, streamed);
                        streamed = text.size();
                      }};
  platform::ProcessSpec spec = cli_providers::build_cli_command(agy_path, agy_style_args(settings, *prompt_arg));
  spec.cwd = work_dir;
  cli_providers::RunnerTexts texts{"Running Antigravity CLI (agy)...", "Failed starting agy CLI: ",
                                   "agy exited with code "};
  auto exit = cli_providers::run_agent_process(std::move(spec), std::nullopt, texts, cancel, progress,
                                               [&](std::string_view line) { cli_providers::read_agy_event_line(st, line, report); });
  if (!exit) {
    // A stop is recognised by its text and gets this assistant's own wording; other errors, such
    // as a failed start, pass through unchanged.
    if (exit.error() == cli_providers::kStoppedText) return R::fail(std::string(kAgyStyleStoppedText));
    return R::fail(exit.error());
  }
  cli_providers::finish_agy_events(st);
  st.out.exit_code = exit->exit_code;
  st.out.stderr_text = std::move(exit->stderr_text);

  // Read before the exit code is judged, so a reply file alone turns a non-zero exit into a
  // success.
  if (auto file = style_output_text(work_dir)) st.out.reply = std::move(*file);
  // Exit code 0 is enough by itself, so a caller can receive a blank reply.
  if (st.out.exit_code == 0 || !state::is_blank(st.out.reply))
    return R::ok(AgyStyleReply{std::move(st.out.reply), std::move(st.out.usage)});
  std::string detail = cli_providers::combine_agy_error_detail(st.out);
  if (!state::is_blank(detail)) return R::fail(state::utf8_prefix(detail, cli_providers::kFailureDetailChars));
  return R::fail(texts.exit_failure_prefix + std::to_string(st.out.exit_code));
}

}  // namespace ai

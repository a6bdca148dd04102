// Codex CLI: `codex exec` (with `resume` to continue a thread), the prompt on standard
// input, its JSON Lines events followed for stages, the reply, the thread id and the
// token usage, and one automatic second run when the service rejects the model. The
// author's own config.toml applies: what the project sets (model, sandbox, approvals)
// goes on the command line.
#pragma once

#include "cli_providers/agent_run.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli_providers {

struct CodexRunParams {
  std::string codex_path;
  std::string prompt;
  std::filesystem::path cwd;
  std::filesystem::path work_dir;  // receives codex_last_msg.txt; must be a real folder
  std::vector<std::filesystem::path> images;  // the first six that exist are attached
  bool read_only = true;  // Codex's read-only sandbox (it reads the whole disk), else danger-full-access
  std::string model;      // blank: Codex's own default
  // Folders Codex may work in besides `cwd` (absolute paths; a new thread only).
  std::vector<std::string> add_dirs;
  std::optional<std::string> resume_id;  // used only when it is a safe session id
};

inline constexpr std::string_view kCodexLastMessageFile = "codex_last_msg.txt";

// The trimmed resume id when the run resumes (a safe id), else nothing.
std::optional<std::string> codex_resume_id(const CodexRunParams& params);

// The arguments after the program, in order, ending with "-" (prompt on standard input).
// Images and extra folders go as one "--image=PATH" / "--add-dir=DIR" argument each: the
// image option takes several values, and a path in a separate argument after it would
// swallow the "-" that follows as one more image.
std::vector<std::string> codex_cli_args(const CodexRunParams& params);

// What the event stream has told so far.
struct CodexEventState {
  std::string model;  // the run's model, for a usage report that names none
  std::string reply;
  std::string error;
  std::optional<std::string> thread_id;
  std::optional<usage::TokenUsage> usage;
  // The runner's lines are valid UTF-8 (it repairs those that are not): their texts are not
  // checked again.
  bool lines_valid_utf8 = false;
  std::string decoded;  // room for a reply text with escapes, kept from line to line
};

// One output line: an event updates the state and may report progress; anything else
// (plain text, arrays, broken JSON, unknown types) is ignored. Codex's own
// "Reconnecting... N/M" notices are shown as a stage with the attempt and the limit.
void read_codex_event_line(CodexEventState& state, std::string_view line, const ProgressCallback& progress);

// "Codex reconnecting (attempt N of M)..." for a "Reconnecting... N/M (why)" notice.
std::optional<std::string> codex_reconnect_stage(std::string_view message);

// Whether a failed first run calls for another model: the service's texts for a model
// that does not exist or that the account may not use.
bool codex_model_was_rejected(std::string_view error_text);
// The first catalog id that differs from `tried` (ASCII case ignored), or nothing.
std::optional<std::string> codex_fallback_model(const state::Json& catalog, std::string_view tried);

// One Codex process from start to exit.
state::Result<CliRunResult> exec_codex_cli_once(const CodexRunParams& params, const CancelFlag& cancel,
                                                const ProgressCallback& progress);

// The chat turn's run: the effective model of `requested_model` (params.model is
// replaced), and at most one more run on another model of Codex's catalog when the
// service rejects the model.
state::Result<CliRunResult> exec_codex_cli_with_session(CodexRunParams params, std::string_view requested_model,
                                                        const std::filesystem::path& codex_home,
                                                        const CancelFlag& cancel, const ProgressCallback& progress);

// The writing-style runner's: no thread to resume, the reply alone.
state::Result<std::string> exec_codex_cli(CodexRunParams params, std::string_view requested_model,
                                          const std::filesystem::path& codex_home, const CancelFlag& cancel,
                                          const ProgressCallback& progress);

}  // namespace cli_providers

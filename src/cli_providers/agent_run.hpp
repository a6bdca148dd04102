// The one procedure every agent prompt run follows: the first stage, the start, the
// prompt on standard input, both output streams read at once with standard output line
// by line, the stop flag, and the exit turned into a reply or a failure text.
#pragma once

#include "cli_providers/progress.hpp"
#include "usage/token_usage.hpp"
#include "core/json.hpp"
#include "core/ai_job.hpp"
#include "core/result.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace cli_providers {

using CancelFlag = state::CancelFlag;

inline constexpr std::string_view kStoppedText = "已手动停止 AI 生成。";
inline constexpr std::string_view kStreamingStage = "Streaming reply...";
inline constexpr size_t kFailureDetailChars = 600;

// The outcome of a Codex CLI or Claude Code run.
struct CliRunResult {
  std::string reply;  // not trimmed; may be empty
  std::optional<std::string> session_id;
  std::optional<usage::TokenUsage> usage;
};

// The text member `key` of an event object, or null when it is missing or not a text.
const std::string* event_text(const state::Json& object, std::string_view key);

// A session or thread id read from a project file or from an agent's output is used only
// when it cannot be read as something else on a command line: 1 to 128 bytes, valid
// UTF-8, no leading "-", no white space and no control character.
bool is_safe_session_id(std::string_view id);
// The trimmed id when it is safe, else nothing (the session counts as absent).
std::optional<std::string> safe_session_id(std::string_view id);

// Creates `dir` with its parents when missing. A path that exists as anything but a real
// folder (a link included) is refused, so that a prompt file is never written through a
// link planted in the project.
state::ErrorText ensure_real_folder(const std::filesystem::path& dir);

// A runner's own texts. Each failure text is the prefix followed by the system's error
// text (start) or the exit code as a signed decimal number (exit).
struct RunnerTexts {
  std::string first_stage;  // reported before the start with an empty partial reply; "": none
  std::string start_failure_prefix;
  std::string exit_failure_prefix;
};

struct AgentExit {
  int exit_code = 0;        // -1 when the child ended by a signal
  std::string stderr_text;  // the whole error output; "" when it is not valid UTF-8
};

// Starts `spec` (its program, arguments and working folder already set), writes
// `stdin_prompt` to standard input (closed when none) and hands each output line to
// `on_line`, a line that is not valid UTF-8 with its bad bytes replaced by U+FFFD. Fails
// with the start failure text; with kStoppedText once the flag is seen (it is looked at
// after every line and on a timer while the agent is silent); or with the time-limit text
// when the run takes longer than the flag's run_time_limit. A stop or a time limit ends
// every process of the run (SIGTERM, a short grace, SIGKILL) and drops what is left of its
// output; the call returns only once nothing of the run is left. `on_read_end` is called
// after the lines of each read, while the bytes their views show still stand.
state::Result<AgentExit> run_agent_process(platform::ProcessSpec spec, std::optional<std::string> stdin_prompt,
                                           const RunnerTexts& texts, const CancelFlag& cancel,
                                           const ProgressCallback& progress,
                                           const std::function<void(std::string_view line)>& on_line,
                                           const std::function<void()>& on_read_end = nullptr);

// The failure text of a run ended by its time limit.
std::string time_limit_text(std::chrono::milliseconds limit);

// The failure text of a run that ended without a reply: the error output trimmed and
// cleaned of escape codes, its first 600 characters; `fallback` when nothing is left.
std::string exit_failure_detail(std::string_view stderr_text, std::string fallback);

// The plain-text runners (custom command, Gemini CLI): every line, cleaned, is part of
// the reply and is reported with kStreamingStage; the reply is the lines trimmed (the
// receiver's live text itself, frozen, when it keeps one). A
// non-zero exit without a reply fails with exit_failure_detail.
// `clean_error_output` drops an agent's own noise from its error output before the
// failure detail is cut.
state::Result<state::SharedText> run_plain_text_agent(
    platform::ProcessSpec spec, std::optional<std::string> stdin_prompt, const RunnerTexts& texts,
    const CancelFlag& cancel, const ProgressCallback& progress,
    const std::function<std::string(std::string_view)>& clean_error_output = nullptr);

}  // namespace cli_providers

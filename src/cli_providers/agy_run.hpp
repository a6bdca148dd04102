// One run of the agy command line: its arguments (mode, effort, model, extra folder), the
// prompt on the command line or, when long, in a prompt file, its JSON event stream
// followed into the chat job, and what the run produced.
#pragma once

#include "cli_providers/agent_run.hpp"
#include "usage/token_usage.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli_providers {

namespace fs = std::filesystem;

// "--mode" mode, "--output-format" "stream-json", ["--disable-slash-commands" for
// effort exactly "low"], ["--effort" effort unless the model names its own level],
// ["--model" model trimmed], ["--add-dir" add_dir when not blank].
std::vector<std::string> build_agy_base_args(std::string_view mode, std::string_view effort, std::string_view model,
                                             const std::optional<std::string>& add_dir);

// The model id, trimmed, ends in -none, -low, -medium, -high, -xhigh or -max (ASCII case ignored).
bool model_has_effort_suffix(std::string_view model);

inline constexpr size_t kAgyPromptArgMaxBytes = 4000;
inline constexpr std::string_view kAgyPromptFileInstruction =
    "Read `.twv_ai_tmp/prompt.md` in this workspace first (the full user request, PDF annotations, and LaTeX source "
    "context were saved there to avoid the Windows command-line length limit). Also inspect any "
    "`.twv_ai_tmp/*.png` screenshots referenced inside, then follow all instructions in that file.";

// The text after "-p": the prompt itself when it is at most 4000 bytes, holds no NUL and
// does not begin with "-" (which a parser could read as an option); otherwise the whole
// prompt goes to tmp_dir/prompt.md and the answer is the instruction to read it. A prompt
// file that cannot be written fails with a text, never with a cut prompt.
state::Result<std::string> prepare_agy_prompt_arg(const fs::path& tmp_dir, const std::string& prompt);

struct AgyExecOutput {
  std::optional<usage::TokenUsage> usage;
  std::string reply;            // the last "response", else the text deltas joined
  std::string conversation_id;  // to continue next time; "" when none is known
  std::string event_error;
  std::string stderr_text;
  std::string error_line;  // the first plain line beginning with "error:"
  int exit_code = 0;
};

// The usage of one event object (Gemini, Anthropic or OpenAI shape), or nothing.
std::optional<usage::TokenUsage> try_extract_agy_usage(const state::Json& event);

// event_error, stderr_text and error_line trimmed, each kept when not empty and not equal
// to one kept before, joined by line feeds.
std::string combine_agy_error_detail(const AgyExecOutput& output);

// Where a run's progress goes (the chat job): a stage alone, or the streaming stage with
// the whole reply so far, which within one run only grows.
struct AgyJobReport {
  std::function<void(const std::string& stage)> stage;
  std::function<void(const std::string& stream_text)> streaming;
};

// The state of one run while its output is read.
struct AgyEventState {
  AgyExecOutput out;
  std::string deltas;  // the accepted text deltas joined
  bool response_read = false;
  // Whether the "response" of an event other than a result replaces the reply too (the
  // chat's run); the writing-style run takes a result's alone.
  bool any_event_response = true;
};
void read_agy_event_line(AgyEventState& state, std::string_view line, const AgyJobReport& report);
// The reply once the output has ended.
void finish_agy_events(AgyEventState& state);

// Runs agy with `args` in `cwd` (standard input closed). A non-zero exit is not a
// failure here: the output carries the code. Fails on a start failure or a stop.
state::Result<AgyExecOutput> exec_agy_once(const AgyJobReport& report, const std::string& agy_path,
                                           const std::vector<std::string>& args, const fs::path& cwd,
                                           std::string_view conversation_id, const CancelFlag& cancel);

}  // namespace cli_providers

// Claude Code: print mode with a JSON event stream, the prompt on standard input, the
// session continued with --resume; when its output shows it is not signed in, its
// browser sign-in is started and the run fails with a notice. A run that ended on the
// provider's error (a refused key, say: an error result with its status, after a reply
// Claude Code made up) fails with Claude Code's own message, whatever its exit code.
#pragma once

#include "cli_providers/agent_run.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli_providers {

// Whether this process runs as the superuser (never on Windows).
bool running_as_root();

struct ClaudeRunParams {
  std::string exe;
  std::string prompt;
  std::filesystem::path cwd;
  bool read_only = true;   // permission mode "plan"
  std::string agent_mode;  // exactly "auto": the strongest mode (claude_permission_mode); else acceptEdits
  std::string model;
  // Folders Claude Code may work in besides `cwd` (absolute paths).
  std::vector<std::string> add_dirs;
  std::optional<std::string> session_id;  // used only when it is a safe session id
  bool as_root = running_as_root();
};

inline constexpr std::string_view kClaudeSignInNotice =
    "检测到 Claude Code CLI 尚未授权登录，已自动在浏览器中打开授权页面——请在浏览器点击「授权」后重新发送刚才的问题即可。";

// "plan" when read-only; for agent mode exactly "auto" "bypassPermissions", except as root,
// where Claude Code refuses it ("cannot be used with root/sudo privileges") and its own
// "auto" mode is the strongest it accepts; "acceptEdits" otherwise.
std::string claude_permission_mode(bool read_only, std::string_view agent_mode, bool as_root);
// "Running Claude Code CLI...", or, when root changed the mode, a first stage that says so.
std::string claude_first_stage(const ClaudeRunParams& params);
// Extra folders go as one "--add-dir=DIR" argument each: the option takes several values,
// and a folder in an argument of its own could be read as something else.
std::vector<std::string> claude_cli_args(const ClaudeRunParams& params);
// The arguments of the browser sign-in.
std::vector<std::string> claude_sign_in_args();

struct ClaudeEventState {
  std::string model;  // starts as the run's model, trimmed
  std::vector<std::string> plain_lines;
  std::string streamed;
  std::optional<std::string> result_text;
  std::string error;
  // The run ended on the provider's error: an error result with the provider's status
  // (or after a made-up reply). Such a run has no reply.
  bool provider_error = false;
  bool synthetic = false;      // Claude Code stood in for the model's reply
  std::string synthetic_text;  // what it said there, trimmed
  std::optional<std::string> session_id;
  std::optional<usage::TokenUsage> usage;
};

// "Claude Code retrying the API request (attempt N of M)..." for an api_retry event.
std::optional<std::string> claude_retry_stage(const state::Json& event);

void read_claude_event_line(ClaudeEventState& state, std::string_view line, const ProgressCallback& progress);
// The result text, else the streamed text, else the plain lines joined (untrimmed).
std::string claude_reply(const ClaudeEventState& state);
// "not logged in" or "please run /login" in the reply, the error text or the error output.
bool claude_needs_sign_in(std::string_view reply, std::string_view error, std::string_view stderr_text);

state::Result<CliRunResult> exec_claude_cli_with_session(const ClaudeRunParams& params, const CancelFlag& cancel,
                                                         const ProgressCallback& progress);
state::Result<std::string> exec_claude_cli(ClaudeRunParams params, const CancelFlag& cancel,
                                           const ProgressCallback& progress);

}  // namespace cli_providers

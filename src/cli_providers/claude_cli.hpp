// Claude Code: print mode with a JSON event stream, the prompt on standard input, the
// session continued with --resume; when its output shows it is not signed in, its
// browser sign-in is started and the run fails with a notice.
#pragma once

#include "cli_providers/agent_run.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli_providers {

struct ClaudeRunParams {
  std::string exe;
  std::string prompt;
  std::filesystem::path cwd;
  bool read_only = true;   // permission mode "plan"
  std::string agent_mode;  // exactly "auto": bypassPermissions; anything else: acceptEdits
  std::string model;
  std::optional<std::string> add_dir;
  std::optional<std::string> session_id;  // used only when it is a safe session id
};

inline constexpr std::string_view kClaudeSignInNotice =
    "检测到 Claude Code CLI 尚未授权登录，已自动在浏览器中打开授权页面——请在浏览器点击「授权」后重新发送刚才的问题即可。";

std::string claude_permission_mode(bool read_only, std::string_view agent_mode);
std::vector<std::string> claude_cli_args(const ClaudeRunParams& params);
// The arguments of the browser sign-in.
std::vector<std::string> claude_sign_in_args();

struct ClaudeEventState {
  std::string model;  // starts as the run's model, trimmed
  std::vector<std::string> plain_lines;
  std::string streamed;
  std::optional<std::string> result_text;
  std::string error;
  std::optional<std::string> session_id;
  std::optional<TokenUsage> usage;
};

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

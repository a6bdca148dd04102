// The writing-style assistant's own run of agy: the chat's arguments and prompt argument
// in a work folder of its own, the streamed reply reported through the progress callback,
// a reply file the agent may leave, and the exit code judged here.
#pragma once

#include "ai/settings.hpp"
#include "cli_providers/agent_run.hpp"
#include "usage/token_usage.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai {

inline constexpr std::string_view kAgyStyleStoppedText = "已手动停止 AI 风格协助。";
inline constexpr std::string_view kAgyStyleStreamingStage = "AI 正在生成...";
// Left in the work folder by the agent, not blank: the reply, whatever it streamed.
inline constexpr std::string_view kStyleOutputFile = "style_output.md";

// cli_providers::build_agy_base_args("accept-edits", "agyEffort" or "medium", "agyModel", no extra
// folder), "--disable-slash-commands" once, then "-p" and `prompt_arg`.
std::vector<std::string> agy_style_args(const AiSettings& settings, const std::string& prompt_arg);

struct AgyStyleReply {
  std::string reply;  // not trimmed
  std::optional<usage::TokenUsage> usage;
};

// Runs agy on `prompt` in `work_dir` (a long prompt goes to .twv_ai_tmp/prompt.md there);
// the caller removes the folder. A non-zero exit with a reply is a success; without one
// the run fails with agy's own detail (its first 600 characters).
state::Result<AgyStyleReply> run_agy_style_prompt(const std::string& agy_path, const std::string& prompt,
                                                  const std::filesystem::path& work_dir, const AiSettings& settings,
                                                  const cli_providers::CancelFlag& cancel,
                                                  const cli_providers::ProgressCallback& progress);

}  // namespace ai

// One prompt of the writing-style assistant on the engine the AI settings choose: the
// style job's counterpart of a chat turn, without conversation, annotations, sessions or
// file edits; the run names the call to count, which the job counts. Blocks the calling
// thread (the style job's).
#pragma once

#include "core/ai_job.hpp"
#include "styles/style_runner.hpp"

#include <filesystem>
#include <string>

namespace ai {

// A web provider gets one request (system text apart, no history) and reports one stage;
// it does not read the cancel flag, so a request runs to its end. An agent engine gets the
// system text, a blank line and the user prompt, runs read-only in `work_dir` through its
// runner (agy through a run of its own), streams its stages and reply through `progress`,
// obeys `cancel` and its time limit, and `work_dir` is removed when it ends. The reply is
// trimmed; the label is the engine's display label.
styles::StyleRun run_style_synthesis_prompt(const std::filesystem::path& data_dir, const std::string& user_prompt,
                                            const std::string& system_prompt, const std::filesystem::path& work_dir,
                                            const state::CancelFlag& cancel, const styles::StyleProgress& progress);

}  // namespace ai

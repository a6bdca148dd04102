// One prompt of the writing-style assistant on the engine the AI settings choose: the
// style job's counterpart of a chat turn, without conversation, annotations, sessions or
// file edits; the reply names the call the provider answered, which the job counts.
// Blocks the calling thread (the style job's).
#pragma once

#include "core/ai_job.hpp"
#include "core/result.hpp"
#include "styles/style_runner.hpp"

#include <filesystem>
#include <string>

namespace ai {

// A web provider gets one request (system text apart, no history) and reports one stage;
// it does not read the cancel flag, so a request runs to its end. An agent engine runs in
// `work_dir`. The reply is trimmed; the label is the engine's display label.
state::Result<styles::StyleRunReply> run_style_synthesis_prompt(const std::filesystem::path& data_dir,
                                                                const std::string& user_prompt,
                                                                const std::string& system_prompt,
                                                                const std::filesystem::path& work_dir,
                                                                const state::CancelFlag& cancel,
                                                                const styles::StyleProgress& progress);

}  // namespace ai

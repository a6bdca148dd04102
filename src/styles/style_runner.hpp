// What the style-assist job needs of an AI engine: one prompt run, given to the job as a
// function. The runner lives with the engines (ai::run_style_synthesis_prompt), above this
// layer; the tool table binds it, and tests bind a scripted one.
#pragma once

#include "core/ai_job.hpp"
#include "core/app_state.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace styles {

struct StyleRunReply {
  std::string reply;  // trimmed
  std::string label;  // the engine's display label
};

// Counts one call in the usage statistics, `ok` telling whether the job then ended well.
using CountCall = std::function<void(state::AppState& st, bool ok)>;

// What one prompt run gives back: the reply or the failure text, and the call to count
// when the engine answered (a run stopped while it was answering included); empty when
// nothing is to be counted.
struct StyleRun {
  state::Result<StyleRunReply> result;
  CountCall count_call = nullptr;
};

// (stage, reply so far): called on the run's thread whenever it has news.
using StyleProgress = std::function<void(const std::string& stage, const std::string& partial)>;

// Runs one prompt on the engine the AI settings of `data_dir` choose at that moment.
// `work_dir` is a fresh private folder an agent runs in; the job removes it afterwards.
// `cancel` carries the stop request and the time limit of one agent run. A stopped or
// failed run gives its failure text.
using StylePromptRunner = std::function<StyleRun(
    const std::filesystem::path& data_dir, const std::string& user_prompt, const std::string& system_prompt,
    const std::filesystem::path& work_dir, const state::CancelFlag& cancel, const StyleProgress& progress)>;

}  // namespace styles

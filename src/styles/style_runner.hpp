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
  // Counts the call the provider answered in the usage statistics, `ok` telling whether
  // the job then ended well; empty when nothing is to be counted.
  std::function<void(state::AppState& st, bool ok)> count_call = nullptr;
};

// (stage, reply so far): called on the run's thread whenever it has news.
using StyleProgress = std::function<void(const std::string& stage, const std::string& partial)>;

// Runs one prompt on the engine the AI settings of `data_dir` choose at that moment.
// `work_dir` is a fresh private folder an agent may run in; the job removes it afterwards.
// A stopped or failed run gives its failure text.
using StylePromptRunner = std::function<state::Result<StyleRunReply>(
    const std::filesystem::path& data_dir, const std::string& user_prompt, const std::string& system_prompt,
    const std::filesystem::path& work_dir, const state::CancelFlag& cancel, const StyleProgress& progress)>;

}  // namespace styles

// What the style-assist job needs of an AI engine: one prompt run, given to the job as a
// function. The runner lives with the engines (ai::run_style_synthesis_prompt), above this
// layer; the tool table binds it, and tests bind a scripted one.
#pragma once

#include "cli_providers/token_usage.hpp"
#include "core/ai_job.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace styles {

// A call the provider answered, for the usage statistics: where it counts (the engine's
// bucket) and the usage it reported.
struct StyleRunCall {
  std::string provider_id;
  std::string provider_label;
  std::string model;
  std::optional<cli_providers::TokenUsage> usage;
};

struct StyleRunReply {
  std::string reply;  // trimmed
  std::string label;  // the engine's display label
  std::optional<StyleRunCall> call;
};

// Counts one answered call in the usage statistics; `ok` tells whether the job then ended
// well. The tool table binds it to the statistics; tests bind their own.
using StyleUsageRecorder = std::function<void(const StyleRunCall& call, bool ok)>;

// (stage, reply so far): called on the run's thread whenever it has news.
using StyleProgress = std::function<void(const std::string& stage, const std::string& partial)>;

// Runs one prompt on the engine the AI settings of `data_dir` choose at that moment.
// `work_dir` is a fresh private folder an agent may run in; the job removes it afterwards.
// A stopped or failed run gives its failure text.
using StylePromptRunner = std::function<state::Result<StyleRunReply>(
    const std::filesystem::path& data_dir, const std::string& user_prompt, const std::string& system_prompt,
    const std::filesystem::path& work_dir, const state::CancelFlag& cancel, const StyleProgress& progress)>;

}  // namespace styles

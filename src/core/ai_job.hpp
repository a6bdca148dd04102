// The record of one background AI job: a chat turn or a writing-style assist run.
#pragma once

#include "core/json.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace state {

struct AiJob {
  std::optional<std::string> id;
  std::string thread_id;
  std::string status = "idle";  // idle, running, needs_setup, done, error
  std::string stage;
  std::string provider_used;
  std::vector<std::string> changed_files;
  std::string summary_short;
  std::string reply_text;
  std::string stream_text;
  std::string error;
  double started_at = 0;
  double finished_at = 0;

  static AiJob empty(std::string thread_key);
  // A new run: a new id ("ai_" or "style_assist_" + seconds + "_" + 6 hex digits), status
  // "running", the first stage and the engine; the previous run's results emptied.
  void begin_run(std::string_view id_prefix, std::string first_stage, std::string provider);
  // The run failed: status "error" with its text, the streamed text emptied, finished now.
  void fail(std::string error_text);
  // Exactly the twelve keys; a time that is not finite becomes null.
  Json to_value() const;
};

// Shared between the tool that stops a run and the run itself.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag new_cancel_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

}  // namespace state

// The record of one background AI job: a chat turn or a writing-style assist run.
#pragma once

#include "core/json.hpp"
#include "core/live_text.hpp"

#include <atomic>
#include <chrono>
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
  std::optional<bool> compile_ok;  // the recompile after the turn's edits; none when none ran
  std::string summary_short;
  std::string reply_text;
  StreamText stream_text;  // while a run streams, the live text it writes
  std::string error;
  // The author's message of this run while it is in no conversation file (the send could
  // not write it, nor, once ended, the turn): the page shows it in its place. Null otherwise.
  Json unsaved_message;
  double started_at = 0;
  double finished_at = 0;

  static AiJob empty(std::string thread_key);
  // A new run: a new id ("ai_" or "style_assist_" + seconds + "_" + 6 hex digits), status
  // "running", the first stage and the engine; the previous run's results emptied.
  void begin_run(std::string_view id_prefix, std::string first_stage, std::string provider);
  // The run failed: status "error" with its text, the streamed text emptied, finished now.
  void fail(std::string error_text);
  // Exactly the thirteen keys (compileOk null when no compile ran), and unsavedMessage while
  // there is one; a time that is not finite becomes null. Without the streamed text,
  // `streamText` is "" (for an answer that carries the text elsewhere).
  Json to_value(bool with_stream_text = true) const;
};

// What a background job's runs obey: the stop request that the job's cancel tool sets (the
// flag itself, shared between that tool and the run), and how long one agent run of the job
// may take before it is ended like a stopped one (0: no limit).
struct StopRequest : std::atomic<bool> {
  explicit StopRequest(std::chrono::milliseconds limit) : std::atomic<bool>(false), run_time_limit(limit) {}
  const std::chrono::milliseconds run_time_limit;
};
using CancelFlag = std::shared_ptr<StopRequest>;
inline CancelFlag new_cancel_flag(std::chrono::milliseconds run_time_limit = std::chrono::milliseconds(0)) {
  return std::make_shared<StopRequest>(run_time_limit);
}

}  // namespace state

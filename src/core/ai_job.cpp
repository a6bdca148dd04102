/*
 * Carries a job record through its run and turns it into JSON. begin_run clears the previous run's
 * results but keeps thread_id, so one record can serve run after run; fail ends a run, and
 * to_value copies whatever the record holds at that moment. None of them takes a lock, so a record
 * shared between threads needs its caller's.
 */
#include "core/ai_job.hpp"

#include "core/clock.hpp"
#include "core/ids.hpp"

#include <cmath>

namespace state {

AiJob AiJob::empty(std::string thread_key) {
  AiJob job;
  job.thread_id = std::move(thread_key);
  return job;
}

void AiJob::begin_run(std::string_view id_prefix, std::string first_stage, std::string provider) {
  id = new_id(id_prefix);
  status = "running";
  stage = std::move(first_stage);
  provider_used = std::move(provider);
  changed_files.clear();
  compile_ok.reset();
  summary_short.clear();
  reply_text.clear();
  stream_text.clear();
  error.clear();
  unsaved_message = nullptr;
  started_at = now_ts_f64();
  finished_at = 0;
}

// reply_text, changed_files and compile_ok stay as they are, so what the run produced before it
// failed is still reported.
void AiJob::fail(std::string error_text) {
  status = "error";
  error = std::move(error_text);
  stream_text.clear();
  finished_at = now_ts_f64();
}

Json AiJob::to_value(bool with_stream_text) const {
  auto time_value = [](double t) { return std::isfinite(t) ? Json(t) : Json(nullptr); };
  Json value{
      {"id", id ? Json(*id) : Json(nullptr)},
      {"threadId", thread_id},
      {"status", status},
      {"stage", stage},
      {"providerUsed", provider_used},
      {"changedFiles", changed_files},
      {"compileOk", compile_ok ? Json(*compile_ok) : Json(nullptr)},
      {"summaryShort", summary_short},
      {"replyText", reply_text},
      {"streamText", with_stream_text ? stream_text.str() : std::string()},
      {"error", error},
      {"startedAt", time_value(started_at)},
      {"finishedAt", time_value(finished_at)},
  };
  if (!unsaved_message.is_null()) value["unsavedMessage"] = unsaved_message;
  return value;
}

}  // namespace state

#include "core/ai_job.hpp"

#include <cmath>

namespace state {

AiJob AiJob::empty(std::string thread_key) {
  AiJob job;
  job.thread_id = std::move(thread_key);
  return job;
}

Json AiJob::to_value() const {
  auto time_value = [](double t) { return std::isfinite(t) ? Json(t) : Json(nullptr); };
  return Json{
      {"id", id ? Json(*id) : Json(nullptr)},
      {"threadId", thread_id},
      {"status", status},
      {"stage", stage},
      {"providerUsed", provider_used},
      {"changedFiles", changed_files},
      {"summaryShort", summary_short},
      {"replyText", reply_text},
      {"streamText", stream_text},
      {"error", error},
      {"startedAt", time_value(started_at)},
      {"finishedAt", time_value(finished_at)},
  };
}

}  // namespace state

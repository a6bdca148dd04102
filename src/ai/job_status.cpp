#include "ai/job_status.hpp"

#include "ai/thread_id.hpp"

namespace ai {
namespace {

using Jobs = std::unordered_map<std::string, state::AiJob>;

std::vector<std::string> running_in(const Jobs& jobs) {
  std::vector<std::string> keys;
  for (const auto& [key, job] : jobs)
    if (job.status == "running") keys.push_back(key);
  return keys;
}

}  // namespace

std::vector<std::string> running_thread_ids(state::AppState& st) {
  auto jobs = st.jobs.lock();
  return running_in(*jobs);
}

state::Json job_status_value(state::AppState& st, std::optional<std::string_view> thread_id) {
  auto jobs = st.jobs.lock();
  std::string key = safe_thread_id(thread_id);
  // Lock order: jobs, then the active thread id.
  if (key.empty()) key = st.active_thread_id.get();
  auto it = jobs->find(key);
  // The streamed text goes once, in jobsByThread: a long reply polled four times a second
  // must not be copied and sent twice.
  state::Json value = it != jobs->end() ? it->second.to_value(false) : state::AiJob::empty(key).to_value();
  value["runningThreadIds"] = running_in(*jobs);
  state::Json by_thread = state::Json::object();
  for (const auto& [k, job] : *jobs) by_thread[k] = job.to_value();
  value["jobsByThread"] = std::move(by_thread);
  return value;
}

}  // namespace ai

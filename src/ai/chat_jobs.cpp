#include "ai/chat_jobs.hpp"

#include "ai/job_status.hpp"
#include "ai/thread_id.hpp"
#include "core/tool_result.hpp"

namespace ai {
namespace {

std::optional<std::string_view> thread_id_arg(const Json& args) {
  const Json* v = state::json_get(args, "threadId");
  if (!v || !v->is_string()) return std::nullopt;
  return v->get_ref<const std::string&>();
}

bool is_running(state::AppState& st, const std::string& key) {
  auto jobs = st.jobs.lock();
  auto it = jobs->find(key);
  return it != jobs->end() && it->second.status == "running";
}

// The job a stop request without a usable id means: the active conversation's when it
// runs, else the first running one met.
std::string running_key_for_stop(state::AppState& st) {
  std::string active = st.active_thread_id.get();
  auto jobs = st.jobs.lock();
  if (auto it = jobs->find(active); it != jobs->end() && it->second.status == "running") return active;
  for (const auto& [key, job] : *jobs)
    if (job.status == "running") return key;
  return "";
}

}  // namespace

bool update_job(state::AppState& st, const std::string& conversation_id, const std::string& job_id,
                const JobChange& change) {
  std::string key = thread_key(conversation_id);
  auto jobs = st.jobs.lock();
  auto it = jobs->find(key);
  if (it == jobs->end() || it->second.id != job_id) return false;
  it->second.thread_id = key;
  change(it->second);
  return true;
}

bool set_job_stage(state::AppState& st, const std::string& conversation_id, const std::string& job_id,
                   const std::string& stage) {
  return update_job(st, conversation_id, job_id, [&](state::AiJob& job) { job.stage = stage; });
}

ProgressCallback chat_turn_progress(state::SharedState st, std::string conversation_id, std::string job_id) {
  // Called for every line an agent prints: the key is settled once, and only what changed
  // of the reply is copied, so a reply that grows line by line costs its length once.
  return ProgressCallback::taking_changes([st = std::move(st), key = thread_key(conversation_id),
                                           job_id = std::move(job_id)](const std::string& stage,
                                                                       const std::string& partial, size_t kept) {
    auto jobs = st->jobs.lock();
    auto it = jobs->find(key);
    if (it == jobs->end() || it->second.id != job_id) return;
    state::AiJob& job = it->second;
    job.stage = stage;
    if (partial.empty()) return;
    if (kept > job.stream_text.size()) kept = 0;
    job.stream_text.resize(kept);
    job.stream_text.append(partial, kept);
  });
}

Json handle_get_standalone_ai_job(state::AppState& st, const Json& args) {
  return state::bare_ok(job_status_value(st, thread_id_arg(args)));
}

Json handle_cancel_standalone_ai(state::AppState& st, const Json& args) {
  std::string key = safe_thread_id(thread_id_arg(args));
  if (key.empty()) key = running_key_for_stop(st);
  bool running = !key.empty() && is_running(st, key);
  if (running) {
    {
      auto flags = st.cancel_flags.lock();
      if (auto it = flags->find(key); it != flags->end() && it->second) it->second->store(true);
    }
    // The stage tells the page the request arrived; the turn itself ends the job.
    auto jobs = st.jobs.lock();
    if (auto it = jobs->find(key); it != jobs->end() && it->second.status == "running") it->second.stage = kStoppingStage;
  }
  return state::bare_ok(Json{{"cancelling", running}, {"threadId", key}, {"job", job_status_value(st, key)}});
}

}  // namespace ai

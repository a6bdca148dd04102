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

// Called for every line an agent prints. The reply goes into a live text the job shows
// (only what changed of it is copied; a runner may build its reply right there), and the
// stage reaches the job once for each batch of lines, under the jobs lock.
class ChatTurnProgress : public cli_providers::ProgressReceiver {
 public:
  ChatTurnProgress(state::SharedState st, std::string key, std::string job_id,
                   std::function<std::string(std::string)> mask)
      : st_(std::move(st)), key_(std::move(key)), job_id_(std::move(job_id)), mask_(mask),
        text_(std::make_shared<state::LiveText>(std::move(mask))) {}

  void report(std::string_view stage, const std::string& partial, size_t kept) override {
    if (!partial.empty()) {
      if (kept > text_->size()) kept = 0;  // not the text this receiver has: taken whole
      text_->replace_after(kept, std::string_view(partial).substr(kept));
    }
    stage_.assign(stage);
    if (held_ == 0)
      publish();
    else
      pending_ = true;
  }
  void hold() override { ++held_; }
  void release() override {
    if (held_ > 0 && --held_ == 0 && pending_) publish();
  }
  state::LiveText* reply_text() override { return text_.get(); }

 private:
  void publish() {
    pending_ = false;
    std::string stage = mask_ ? mask_(stage_) : stage_;
    auto jobs = st_->jobs.lock();
    auto it = jobs->find(key_);
    if (it == jobs->end() || it->second.id != job_id_) return;
    state::AiJob& job = it->second;
    job.stage = std::move(stage);
    // Until there is a reply to show, the job keeps the text it had.
    if (text_->size() > 0 && !job.stream_text.shows(text_.get())) job.stream_text.show(text_);
  }

  const state::SharedState st_;
  const std::string key_, job_id_;
  const std::function<std::string(std::string)> mask_;
  const std::shared_ptr<state::LiveText> text_;
  std::string stage_;
  int held_ = 0;
  bool pending_ = false;
};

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

ProgressCallback chat_turn_progress(state::SharedState st, std::string conversation_id, std::string job_id,
                                    std::function<std::string(std::string)> mask) {
  return ProgressCallback(std::make_shared<ChatTurnProgress>(std::move(st), thread_key(conversation_id),
                                                             std::move(job_id), std::move(mask)));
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

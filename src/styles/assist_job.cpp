/*
 * Runs one AI assist request on a background thread and keeps its progress in the shared job
 * record. The start handler checks the arguments, installs a new cancel flag, marks the record
 * running and hands the thread a request of its own. The thread builds the prompts, calls the
 * runner in a temporary folder and ends the record as done or failed. The record's lock is taken
 * for short stretches and is not held while the runner works, so the page can ask for the job
 * meanwhile.
 */
#include "styles/assist_job.hpp"

#include "core/clock.hpp"
#include "core/job_thread.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "styles/assist_replies.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace styles {

using state::Json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kThreadKey = "__style_learn__";
constexpr const char* kBusy = "AI 正在处理当前风格草稿，请稍候或先点击停止。";
constexpr const char* kEmptyDraft =
    "请先在下方编辑框写下你的写作风格想法或初步准则（哪怕只有几句话），再让 AI 提问澄清或润色。";
constexpr const char* kEmptyReply = "AI 返回了空内容，请重试。";

std::string trimmed_arg(const Json& args, const char* key) { return state::trim_unicode(state::json_string_or(args, key)); }

const char* mode_name(AssistMode mode) { return mode == AssistMode::Clarify ? "clarify" : "polish"; }

// A folder of our own in the system's temporary folder, made new (mode 0700), so that no
// one else's file or link can stand where the agent runs.
state::Result<fs::path> make_work_dir(const std::string& job_id) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // mkdtemp replaces the six X's in place, so `templ` must be a writable string and holds the real
  // folder's path afterwards.
  std::string templ = (base / (".assist_tmp_" + job_id + "_XXXXXX")).string();
  if (!::mkdtemp(templ.data())) return state::Result<fs::path>::fail(std::strerror(errno));
  return state::Result<fs::path>::ok(fs::path(templ));
}

// Deletes the folder when the scope ends. Errors go to a local code, as an exception leaving a
// destructor would end the process.
struct WorkDirRemover {
  fs::path dir;
  ~WorkDirRemover() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Takes the record's lock itself, so it is called with the lock free.
void finish_failed(state::AppState& st, std::string error) {
  auto job = st.style_job.lock();
  job->fail(std::move(error));
  job->stage = "Failed";
}

}  // namespace

void report_style_assist_progress(state::AppState& st, bool polish, const std::string& stage,
                                  const std::string& partial) {
  auto job = st.style_job.lock();
  job->stage = stage;
  // An empty partial leaves the last streamed text standing. Clarify mode streams nothing, as its
  // reply is asked for as JSON.
  if (polish && !partial.empty()) job->stream_text = partial;
}

void run_style_assist_job(const AssistJobRequest& request) {
  state::AppState& st = *request.st;
  const AssistMode mode = request.text.mode;
  const std::string user_prompt = assist_user_prompt(request.text);
  const std::string system_prompt = assist_system_prompt(mode);

  auto work = make_work_dir(request.job_id);
  if (!work) return finish_failed(st, "Could not create the assist work folder: " + work.error());
  StyleProgress progress = [&st, polish = mode == AssistMode::Polish](const std::string& stage,
                                                                       const std::string& partial) {
    report_style_assist_progress(st, polish, stage, partial);
  };
  // Declared outside the block so that the outcome outlives the work folder; it begins as a
  // failure until the runner returns.
  StyleRun outcome{state::Result<StyleRunReply>::fail("")};
  {
    WorkDirRemover remover{*work};  // also when the runner throws
    outcome = request.runner(st.data_dir, user_prompt, system_prompt, *work, request.cancel, progress);
  }

  const state::Result<StyleRunReply>& run = outcome.result;
  // The engine answered: its call counts, also when the reply turns out empty or the run
  // was stopped while it answered.
  if (outcome.count_call) outcome.count_call(st, run && !state::is_blank(run->reply));
  if (!run) return finish_failed(st, run.error());
  if (state::is_blank(run->reply)) return finish_failed(st, kEmptyReply);
  // Worked out before the lock is taken, so parsing does not hold up readers of the record. In
  // clarify mode the parsed questions are stored as JSON text.
  std::string reply = mode == AssistMode::Clarify ? state::dump_compact(parse_clarify_questions_json(run->reply))
                                                  : unwrap_markdown_fence(run->reply);
  auto job = st.style_job.lock();
  job->status = "done";
  job->stage = mode == AssistMode::Clarify ? "已生成澄清问题 ✓" : "已完成润色 ✓";
  job->provider_used = run->label;
  job->summary_short = mode_name(mode);
  job->reply_text = std::move(reply);
  // The full reply is in place now, so the streamed part is dropped.
  job->stream_text.clear();
  job->finished_at = state::now_ts_f64();
}

Json handle_start_style_ai_assist(state::SharedState st, const Json& args, StylePromptRunner runner,
                                  std::chrono::milliseconds agent_time_limit) {
  {
    auto job = st->style_job.lock();
    if (job->status == "running")
      return state::bare_ok(Json{{"started", false}, {"busy", true}, {"error", kBusy}, {"job", job->to_value()}});
  }
  AssistRequestText text;
  // `clarify` in any letter case picks clarify; any other text means polish.
  text.mode = state::ascii_lower(trimmed_arg(args, "mode")) == "clarify" ? AssistMode::Clarify : AssistMode::Polish;
  text.draft = trimmed_arg(args, "draft");
  if (text.draft.empty()) return state::bare_err(kEmptyDraft, Json{{"started", false}});
  text.title = trimmed_arg(args, "title");
  text.hint = trimmed_arg(args, "hint");
  // Flattened to text here, so the thread needs nothing from `args`.
  if (const Json* qa = state::json_get(args, "qaPairs")) text.qa = qa_pairs_text(*qa);

  state::CancelFlag cancel = state::new_cancel_flag(agent_time_limit);
  st->style_cancel.set(cancel);
  std::string job_id;
  Json accepted;
  {
    // The whole record is reset before begin_run, so nothing of an earlier run's reply or error is
    // carried over.
    auto job = st->style_job.lock();
    *job = state::AiJob::empty(kThreadKey);
    job->begin_run("style_assist_",
                   text.mode == AssistMode::Clarify ? "AI 正在审阅草稿并梳理需要澄清的细节..."
                                                    : "AI 正在结合你的想法润色写作风格规范...",
                   "");
    job->summary_short = mode_name(text.mode);
    // Copied out under the lock; the thread uses it to name its work folder.
    job_id = *job->id;
    // Taken before the thread starts, so the answer shows the accepted run as it began, even if
    // the thread has already changed the record.
    accepted = job->to_value();
  }
  // Holds what the thread needs, the shared state included, so the run can outlast this call.
  AssistJobRequest request{st, std::move(text), job_id, cancel, std::move(runner)};
  // `text` has been moved from by now, so the mode is read from the request.
  const char* mode = mode_name(request.text.mode);
  // A thread that cannot start must not leave the record "running" for ever: nothing else
  // would ever end it, and every later start would be refused as busy.
  bool started = state::start_job_thread([request] { run_style_assist_job(request); },
                                         [st](const std::string& why) { finish_failed(*st, why); });
  if (!started) {
    Json job = st->style_job.lock()->to_value();
    return state::bare_err(job["error"].get<std::string>(), Json{{"started", false}, {"job", std::move(job)}});
  }
  return state::bare_ok(Json{{"started", true}, {"mode", mode}, {"job", std::move(accepted)}});
}

Json handle_get_style_ai_assist_job(state::AppState& st) {
  return state::bare_ok(Json{{"job", st.style_job.lock()->to_value()}});
}

}  // namespace styles

#include "ai/turn_finish.hpp"

#include "ai/chat_jobs.hpp"
#include "ai/chat_store.hpp"
#include "ai/edit_blocks.hpp"
#include "ai/thread_choice.hpp"
#include "ai/usage_stats.hpp"
#include "annotations/store.hpp"
#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "latex/compile.hpp"
#include "latex/compile_runner.hpp"
#include "latex/project.hpp"
#include "latex/snapshots.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

namespace ai {
namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

void snapshot_before_ai(state::AppState& st, const fs::path& target, const std::string& rel, const std::string& text) {
  (void)latex::save_snapshot(st, target, rel, text, "before_ai", "ai", 0);
}

// Propose mode keeps no change an agent made on disk: each file gets its earlier text back.
// The text on disk is snapshotted first: it may hold what the user saved while the agent ran.
void put_back_agent_changes(state::AppState& st, const TurnOutcome& outcome, const fs::path& target) {
  fs::path root = edit_root_of(target);
  const bool has_document = state::is_file(target);
  for (const auto& [rel, change] : outcome.changes) {
    auto file = latex::resolve_project_any_file(root, rel, latex::TEXT_EXTS, true);
    if (!file || latex::create_parents_inside(*file)) continue;
    if (has_document) snapshot_before_ai(st, target, file->rel, change.after);
    (void)state::write_text_atomic(file->abs, change.before);
  }
}

// Writes the reply's edits, each after a snapshot of the text it replaces. Gives the paths
// written; a refused or failed write becomes a notice instead.
std::vector<std::string> write_reply_edits(TurnOutcome& outcome, const ChatTurnInputs& in) {
  std::vector<std::string> written;
  const fs::path root = edit_root_of(in.target);
  const bool has_document = state::is_file(in.target);
  for (const auto& [rel, change] : outcome.changes) {
    // Checked again at write time: the project may have changed since the blocks were read.
    auto file = latex::resolve_project_any_file(root, rel, latex::TEXT_EXTS, false);
    if (!file) {
      outcome.notices.push_back("Not written: " + rel + " (" + file.error() + ")");
      continue;
    }
    if (has_document) snapshot_before_ai(*in.st, in.target, file->rel, change.before);
    if (auto err = state::write_text_atomic(file->abs, change.after)) {
      outcome.notices.push_back("Not written: " + rel + " (" + *err + ")");
      continue;
    }
    written.push_back(file->rel);
  }
  return written;
}

std::vector<std::string> changed_files_list(const TurnOutcome& outcome, const TurnPlan& plan,
                                            const std::vector<std::string>& written) {
  std::vector<std::string> list;
  if (!plan.proposes()) {
    if (outcome.agent_changed)
      for (const auto& [rel, change] : outcome.changes) list.push_back(rel);
    else
      list = written;
  }
  for (const std::string& rel : outcome.new_files)
    if (std::find(list.begin(), list.end(), rel) == list.end()) list.push_back(rel);
  std::stable_sort(list.begin(), list.end());
  return list;
}

void mark_sent(const ChatTurnInputs& in) {
  std::vector<std::string> ids;
  if (in.annotations.is_array())
    for (const Json& a : in.annotations)
      if (auto id = state::json_string(a, "id")) ids.push_back(*id);
  if (!ids.empty() && state::is_file(in.target)) (void)annotations::mark_annotations_sent_vec(*in.st, in.target, ids);
}

}  // namespace

std::string turn_summary(const std::string& label, const std::vector<std::string>& changed,
                         std::optional<bool> compile_ok, const std::string& review_mode) {
  if (changed.empty())
    return "AI (" + label + ") " + (review_mode == "suggest" ? "suggestions ready \u2713" : "replied \u2713");
  std::string out = "AI (" + label + ") edited " + join(changed, ", ");
  if (compile_ok) out += *compile_ok ? " & recompiled \u2713" : " (compile had errors \u2014 check Logs)";
  return out;
}

void empty_quota_cache(state::AppState& st) { st.quota_cache.set(std::nullopt); }

bool append_assistant_message(state::AppState& st, const fs::path& project_root, const fs::path& target,
                              const std::string& thread_id, Json message,
                              const std::optional<std::string>& agy_conversation_id,
                              const std::optional<std::string>& claude_session_id,
                              const std::optional<std::string>& codex_thread_id,
                              std::optional<bool> codex_thread_read_only) {
  std::lock_guard<std::mutex> lock(st.ai_store_lock);
  if (!load_thread_file(chats_dir_of(project_root), thread_id)) return false;
  ThreadChoice c = resolve_or_create_thread(st.data_dir, project_root, target, thread_id);
  append_message(c.thread, std::move(message), state::now_ts_f64());
  const std::pair<const char*, const std::optional<std::string>*> sessions[] = {
      {"agyConversationId", &agy_conversation_id},
      {"claudeSessionId", &claude_session_id},
      {"codexThreadId", &codex_thread_id},
  };
  for (const auto& [key, value] : sessions)
    if (*value && !(*value)->empty()) c.thread[key] = **value;
  if (codex_thread_id && !codex_thread_id->empty() && codex_thread_read_only)
    c.thread["codexThreadReadOnly"] = *codex_thread_read_only;
  save_thread_file(c.chats, c.thread);
  (void)sync_thread_meta(c.chats, std::move(c.index), c.thread);
  return true;
}

void settle_agent_changes(const TurnOutcome& outcome, const ChatTurnInputs& in, const TurnPlan& plan) {
  if (plan.proposes()) {
    put_back_agent_changes(*in.st, outcome, in.target);
  } else if (state::is_file(in.target)) {
    for (const auto& [rel, change] : outcome.changes) snapshot_before_ai(*in.st, in.target, rel, change.before);
  }
}

state::Result<TurnOutcome> settle_turn(TurnOutcome outcome, const ChatTurnInputs& in, const TurnPlan& plan) {
  using R = state::Result<TurnOutcome>;
  if (outcome.agent_changed) {
    settle_agent_changes(outcome, in, plan);
    outcome.reply_text = state::trim_unicode(outcome.reply_text);
    return R::ok(std::move(outcome));
  }
  if (plan.proposes()) {
    // Nothing is written: the blocks stay in the text as the candidate edits to review.
    outcome.reply_text = state::trim_unicode(outcome.reply_text);
    outcome.changes.clear();
    return R::ok(std::move(outcome));
  }
  ParsedReply parsed = parse_patch_blocks(outcome.reply_text);
  outcome.changes.clear();
  if (!parsed.patches.empty()) {
    AppliedPatches applied = apply_parsed_patches(in.target, parsed.patches);
    if (applied.changes.empty() && !applied.errors.empty()) return R::fail(join(applied.errors, "; "));
    outcome.changes = std::move(applied.changes);
    for (std::string& refused : applied.refused) outcome.notices.push_back(std::move(refused));
  }
  outcome.reply_text = std::move(parsed.text);
  return R::ok(std::move(outcome));
}

void close_turn(TurnOutcome outcome, const ChatTurnInputs& in, const TurnPlan& plan) {
  state::AppState& st = *in.st;
  mark_sent(in);

  std::vector<std::string> changed;
  std::optional<bool> compile_ok;
  {
    // No other compile of the project reads the sources between the edits and the
    // recompile that follows them (the lock is re-entrant for that compile). A turn that
    // changes nothing waits for no compile.
    std::unique_ptr<latex::ProjectCompileLock> project_lock;
    if (!outcome.changes.empty() || !outcome.new_files.empty())
      project_lock = std::make_unique<latex::ProjectCompileLock>(edit_root_of(in.target));
    std::vector<std::string> written;
    if (!plan.proposes() && !outcome.agent_changed) written = write_reply_edits(outcome, in);
    changed = changed_files_list(outcome, plan, written);
    if (!changed.empty() && state::is_file(in.target)) {
      set_job_stage(st, in.thread_id, in.job_id, "Recompiling PDF...");
      latex::CompileResult compiled = latex::compile_project_latex(in.target, "auto", std::nullopt);
      compile_ok = compiled.ok && !compiled.error;
    }
  }

  record_ai_usage(st, plan.usage.provider_id, plan.usage.provider_label, plan.usage.model, outcome.usage, true);
  Json usage_value = outcome.usage ? outcome.usage->to_value() : Json(nullptr);

  std::string summary = turn_summary(plan.display_label, changed, compile_ok, in.review_mode);
  std::string text = state::utf8_prefix(outcome.reply_text, kMaxMessageChars);
  if (!changed.empty() && outcome.reply_text.empty()) text = summary;
  if (!outcome.notices.empty()) {
    std::string note = "\u26a0 Not applied: " + join(outcome.notices, "; ");
    text = text.empty() ? note : text + "\n\n" + note;
  }

  Json message{{"id", state::new_id("msg_")},
               {"role", "assistant"},
               {"text", text},
               {"summary", summary},
               {"changedFiles", changed},
               {"provider", plan.display_label},
               {"usage", usage_value},
               {"ts", state::now_ts_f64()}};
  append_assistant_message(st, in.project_root, in.target, in.thread_id, std::move(message),
                           outcome.agy_conversation_id, outcome.claude_session_id, outcome.codex_thread_id,
                           outcome.codex_thread_read_only);

  update_job(st, in.thread_id, in.job_id, [&](state::AiJob& job) {
    job.status = "done";
    job.stage = "Completed";
    job.changed_files = changed;
    job.summary_short = summary;
    job.reply_text = text;
    job.stream_text.clear();
    job.finished_at = state::now_ts_f64();
  });
  empty_quota_cache(st);
}

}  // namespace ai

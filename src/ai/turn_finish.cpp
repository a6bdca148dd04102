#include "ai/turn_finish.hpp"

#include "ai/chat_jobs.hpp"
#include "ai/chat_store.hpp"
#include "ai/agent_files.hpp"
#include "ai/edit_blocks.hpp"
#include "ai/key_mask.hpp"
#include "ai/thread_choice.hpp"
#include "ai/thread_id.hpp"
#include "ai/turn_writes.hpp"
#include "ai/usage_stats.hpp"
#include "annotations/store.hpp"
#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/job_thread.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "latex/compile.hpp"
#include "latex/compile_runner.hpp"
#include "latex/project.hpp"
#include "latex/snapshots.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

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

void add_unique(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// The reply trimmed as trim_unicode trims it, its bytes still shared when they are valid
// UTF-8 (a reply may be hundreds of megabytes).
state::SharedText trimmed(const state::SharedText& reply) {
  if (!state::is_valid_utf8(reply.view())) return state::trim_unicode(reply.view());
  return reply.part(state::trim_unicode_view(reply.view()));
}

void mark_sent(const ChatTurnInputs& in) {
  std::vector<std::string> ids;
  if (in.annotations.is_array())
    for (const Json& a : in.annotations)
      if (auto id = state::json_string(a, "id")) ids.push_back(*id);
  if (!ids.empty() && state::is_file(in.target)) (void)annotations::mark_annotations_sent_vec(*in.st, in.target, ids);
}

}  // namespace

std::string turn_summary(const std::string& label, const std::vector<std::string>& edited,
                         std::optional<bool> compile_ok, const std::string& review_mode,
                         const std::vector<std::string>& deleted, size_t not_applied) {
  std::string out = "AI (" + label + ")";
  const std::string missed = not_applied ? "; " + std::to_string(not_applied) + " edit(s) not applied \u26a0" : "";
  if (edited.empty() && deleted.empty()) {
    if (not_applied) return out + " replied" + missed;
    return out + (review_mode == "suggest" ? " suggestions ready \u2713" : " replied \u2713");
  }
  if (!edited.empty()) out += " edited " + join(edited, ", ");
  if (!deleted.empty()) out += (edited.empty() ? " deleted " : "; deleted ") + join(deleted, ", ");
  if (compile_ok) out += *compile_ok ? " & recompiled \u2713" : " (compile had errors \u2014 check Logs)";
  return out + missed;
}

void empty_quota_cache(state::AppState& st) { st.quota_cache.set(std::nullopt); }

std::string unsaved_reply_error(const ReplyStore& stored, const AiSettings& settings) {
  const char* what = stored.unsaved_message.is_null() ? "Could not save the reply in the conversation: "
                                                      : "Could not save your message and the reply in the conversation: ";
  return mask_keys(what + stored.failed.value_or(""), configured_provider_keys(settings));
}

namespace {

bool holds_message(const Json& thread, const Json& message) {
  const Json* id = state::json_get(message, "id");
  const Json* messages = state::json_get(thread, "messages");
  if (!id || !messages || !messages->is_array()) return false;
  for (const Json& m : *messages)
    if (const Json* other = state::json_get(m, "id"); other && *other == *id) return true;
  return false;
}

bool job_is_current(state::AppState& st, const ChatTurnInputs& in) {
  auto jobs = st.jobs.lock();
  auto it = jobs->find(thread_key(in.thread_id));
  return it != jobs->end() && it->second.id == in.job_id;
}

}  // namespace

ReplyStore append_assistant_message(const ChatTurnInputs& in, StoredReply reply) {
  state::AppState& st = *in.st;
  // Declared before the lock: the conversation, a large value, is freed once the lock is let go.
  std::optional<ThreadChoice> c;
  std::lock_guard<std::mutex> lock(st.ai_store_lock);
  state::DocumentBatch batch(state::DocumentBatch::Folders::Behind);
  if (reply.usage) add_usage_to_batch(st.data_dir, *reply.usage, batch);
  // Settled: the send wrote under this lock before letting it go.
  const SentMessageWrite* unsent = in.sent_write && in.sent_write->failed ? in.sent_write.get() : nullptr;
  const Json* mine = nullptr;  // the author's message, when the send could not write it
  if (const Json* sent = unsent ? state::json_get(unsent->thread, "messages") : nullptr;
      sent && sent->is_array() && !sent->empty())
    mine = &sent->back();
  // A store that is gone is not made again for a message that has nowhere to go.
  std::string safe = safe_thread_id(in.thread_id);
  fs::path chats = chats_dir_of(in.project_root);
  if (has_thread_file(chats, safe)) {
    c = choose_requested_thread(in.project_root, safe);
    // There, but no longer a conversation to read (edited by hand, damaged, another
    // program's): neither written over nor reported saved; the job keeps the messages.
    if (!c) {
      (void)batch.commit();
      ReplyStore kept;
      kept.failed = std::string(kUnreadableConversation);
      if (mine) kept.unsaved_message = *mine;
      return kept;
    }
  }
  const bool from_send = !c && mine && job_is_current(st, in);
  if (from_send) {
    // No file: never written (a new conversation) or gone meanwhile, and not deleted (a
    // deletion ends the job).
    c.emplace();
    c->chats = project_chats_dir(in.project_root);
    c->index = load_threads_index(c->chats, &c->index_parsed);
    c->index["activeThreadId"] = safe;
    c->thread = unsent->thread;
    c->thread["id"] = safe;
  } else if (c && mine && !holds_message(c->thread, *mine)) {
    const Json* ts = state::json_get(*mine, "ts");
    append_message(c->thread, *mine, ts && ts->is_number() ? ts->get<double>() : state::now_ts_f64());
  }
  if (!c) {
    (void)batch.commit();
    return {};
  }
  append_message(c->thread, std::move(reply.message), state::now_ts_f64());
  const std::pair<const char*, const std::optional<std::string>*> sessions[] = {
      {"agyConversationId", &reply.agy_conversation_id},
      {"claudeSessionId", &reply.claude_session_id},
      {"codexThreadId", &reply.codex_thread_id},
  };
  for (const auto& [key, value] : sessions)
    if (*value && !(*value)->empty()) c->thread[key] = **value;
  if (reply.codex_thread_id && !reply.codex_thread_id->empty() && reply.codex_thread_read_only)
    c->thread["codexThreadReadOnly"] = *reply.codex_thread_read_only;
  // The conversation was read whole just now, under this lock, unless it is the send's.
  ReplyStore stored;
  (void)save_thread_and_index(c->chats, c->thread, std::move(c->index), batch,
                              from_send ? state::Target::Unchecked : state::Target::Parsed,
                              c->index_parsed ? state::Target::Parsed : state::Target::Unchecked, &stored.failed);
  if (stored.failed && mine) stored.unsaved_message = *mine;
  return stored;
}

TurnOutcome settle_turn(TurnOutcome outcome, const ChatTurnInputs& in, const TurnPlan& plan) {
  // An agent's own changes were settled by its turn, under its claim on the folder; in
  // propose mode the reply's blocks are not parsed: they stay in the text, as candidate
  // edits to review. A reply without a block is only trimmed.
  if (outcome.agent_changed() || plan.proposes() || !holds_block_start(outcome.reply_text.view())) {
    outcome.reply_text = trimmed(outcome.reply_text);
    return outcome;
  }
  ParsedReply parsed = parse_patch_blocks(outcome.reply_text.view());
  outcome.reply_text = parsed.text;
  if (!parsed.patches.empty()) outcome.blocks = std::move(parsed);
  return outcome;
}

void close_turn(TurnOutcome outcome, const ChatTurnInputs& in, const TurnPlan& plan) {
  state::AppState& st = *in.st;
  // The annotations are marked under the store lock while the rest of the turn's end goes
  // on, so that the two stores' writes reach the disk together; both are done before the
  // job is.
  state::SideTask marking([&in] { mark_sent(in); });

  std::vector<std::string> changed = outcome.agent_listed;
  std::vector<std::string> not_applied_why;
  std::optional<bool> compile_ok;
  {
    // No other compile of the project reads the sources between the edits and the
    // recompile that follows them (the lock is re-entrant for that compile). A turn that
    // changes nothing waits for no compile.
    std::unique_ptr<latex::ProjectCompileLock> project_lock;
    if (outcome.blocks || !changed.empty())
      project_lock = std::make_unique<latex::ProjectCompileLock>(edit_root_of(in.target));
    if (outcome.blocks) {
      WrittenEdits written = write_reply_edits(st, in.target, outcome.blocks->patches);
      std::vector<bool> keep;
      for (const BlockResult& r : written.results) {
        keep.push_back(!r.applied);
        if (!r.applied) not_applied_why.push_back(r.error);
      }
      // The blocks that did not apply stay where they stood, for the user to read and use.
      outcome.reply_text = reply_keeping_blocks(*outcome.blocks, keep);
      for (const std::string& rel : written.written) add_unique(changed, rel);
    }
    std::stable_sort(changed.begin(), changed.end());
    if (!changed.empty() && state::is_file(in.target)) {
      set_job_stage(st, in.thread_id, in.job_id, "Recompiling PDF...");
      latex::CompileResult compiled = latex::compile_project_latex(in.target, "auto", std::nullopt);
      compile_ok = compiled.ok && !compiled.error;
    }
  }

  Json usage_value = outcome.usage ? outcome.usage->to_value() : Json(nullptr);

  std::set<std::string> deleted_paths;
  for (const auto& [rel, was] : outcome.agent.lost) deleted_paths.insert(state::utf8_lossy(rel));
  std::vector<std::string> edited;
  for (const std::string& rel : changed)
    if (!deleted_paths.count(rel)) edited.push_back(rel);
  std::string summary =
      turn_summary(plan.display_label, edited, compile_ok, in.review_mode, outcome.agent_deleted, not_applied_why.size());
  std::string text = state::utf8_prefix(outcome.reply_text.view(), kMaxMessageChars);
  if (!changed.empty() && outcome.reply_text.empty()) text = summary;
  std::vector<std::string> notes;
  if (!not_applied_why.empty()) notes.push_back("\u26a0 Not applied: " + join(not_applied_why, "; "));
  for (const std::string& notice : outcome.notices) notes.push_back("\u26a0 " + notice);
  for (const std::string& note : notes) text = text.empty() ? note : text + "\n\n" + note;

  Json message{{"id", state::new_id("msg_")},
               {"role", "assistant"},
               {"text", text},
               {"summary", summary},
               {"changedFiles", changed},
               {"provider", plan.display_label},
               {"usage", usage_value},
               {"ts", state::now_ts_f64()}};
  ReplyStore stored = append_assistant_message(
      in, StoredReply{std::move(message), outcome.agy_conversation_id, outcome.claude_session_id, outcome.codex_thread_id,
                  outcome.codex_thread_read_only,
                  UsageCall{plan.usage.provider_id, plan.usage.provider_label, plan.usage.model, outcome.usage, true}});
  marking.wait();

  update_job(st, in.thread_id, in.job_id, [&](state::AiJob& job) {
    job.status = stored.failed ? "error" : "done";
    job.stage = stored.failed ? "Failed" : "Completed";
    if (stored.failed) job.error = unsaved_reply_error(stored, in.settings);
    job.unsaved_message = std::move(stored.unsaved_message);
    job.changed_files = changed;
    job.compile_ok = compile_ok;
    job.summary_short = summary;
    job.reply_text = text;
    job.stream_text.clear();
    job.finished_at = state::now_ts_f64();
  });
  empty_quota_cache(st);
}

}  // namespace ai

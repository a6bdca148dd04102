// rename_ai_chat_thread, clear_ai_chat, truncate_ai_thread_from, delete_ai_chat_thread.
#include "ai/chat_root.hpp"
#include "ai/chat_store.hpp"
#include "ai/chat_tools.hpp"
#include "ai/job_status.hpp"
#include "ai/thread_choice.hpp"
#include "ai/thread_id.hpp"
#include "core/clock.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"

#include <mutex>

namespace ai {
namespace {

// Shared by the refusals of rename, clear and truncate.
constexpr const char* kNotFound = "Conversation not found.";

// The agents' sessions belong to the messages they saw; cutting those away ends them.
void forget_agent_sessions(Json& thread) {
  // The keys are emptied rather than erased, so the saved thread still has all three as text.
  for (const char* key : {"agyConversationId", "claudeSessionId", "codexThreadId"}) thread[key] = "";
}

// Clear and cut back work on the conversation the request names. A named conversation
// that does not load is refused here, before the thread choice could fall back to another
// one and empty that instead; the refusal writes nothing, not even an import. Gives the
// refusal's structuredContent.
std::optional<Json> refuse_unknown_thread(const ChatRoot& where, const std::optional<std::string>& requested,
                                          const char* flag) {
  std::string key = requested ? safe_thread_id(*requested) : std::string();
  // No id, or one that safe_thread_id reduces to nothing, counts as not naming a conversation and
  // is let through to the thread choice.
  if (key.empty()) return std::nullopt;
  fs::path chats = chats_dir_of(where.root);
  if (load_thread_file(chats, key)) return std::nullopt;
  Json s{{flag, false},
         {"error", kNotFound},
         {"threadId", key},
         {"threads", listed_threads(load_threads_index(chats))},
         {"noProject", false}};
  add_project_fields(s, where.root, chats);
  return s;
}

// messageIndex counts only as a JSON integer that is not negative.
std::optional<size_t> message_index_arg(const Json& args) {
  const Json* v = state::json_get(args, "messageIndex");
  if (!v) return std::nullopt;
  // Tested first because an unsigned value also passes is_number_integer, and one above the long
  // long range would not survive the signed read below. A float such as 2.0 passes neither test
  // and gives no index.
  if (v->is_number_unsigned()) return v->get<size_t>();
  if (v->is_number_integer() && v->get<long long>() >= 0) return static_cast<size_t>(v->get<long long>());
  return std::nullopt;
}

// Gives the position of the first message to drop. The id wins over the index, which is used when
// the id is empty or unknown: with messages a, b, c the id "b" gives 1 and leaves only a, while
// the unknown id "x" with index 2 drops only c. Index 3 is past the end and gives no cut.
std::optional<size_t> cut_point(const Json& messages, const std::string& message_id,
                                std::optional<size_t> message_index) {
  if (!message_id.empty()) {
    for (size_t i = 0; i < messages.size(); ++i)
      if (state::json_string(messages[i], "id") == message_id) return i;
  }
  if (message_index && *message_index < messages.size()) return message_index;
  return std::nullopt;
}

}  // namespace

Json handle_rename_ai_chat_thread(state::AppState& st, const Json& args) {
  auto where = resolve_project_chat_root(st, args);
  if (!where) return no_project_error(Json{{"renamed", false}, {"threads", Json::array()}});
  std::string key = safe_thread_id(state::json_string_or(args, "threadId"));
  // Trimmed before it is shortened, so leading blanks do not use up the allowed length. A title of
  // blanks alone becomes empty and is refused below.
  std::string title = state::utf8_prefix(state::trim_unicode(state::json_string_or(args, "title")), kMaxTitleChars);
  // The index and the thread file are loaded, changed and saved under one lock, as in the other
  // handlers here. Without it two requests could start from the same list, and the later save
  // would drop the earlier one's change.
  std::lock_guard<std::mutex> lock(st.ai_store_lock);
  fs::path chats = project_chats_dir(where->root);
  Json index = load_threads_index(chats);
  // Moves the index into the answer, so it may be called only once and only as the handler's last
  // act. The index is loaded before the arguments are checked so that a refusal can still list the
  // conversations.
  auto refuse = [&](const char* error) {
    return state::bare_ok(Json{{"renamed", false}, {"error", error}, {"threads", listed_threads(std::move(index))}});
  };
  if (key.empty() || title.empty()) return refuse("Missing thread ID or title.");
  auto thread = load_thread_file(chats, key);
  if (!thread) return refuse(kNotFound);
  (*thread)["title"] = title;
  save_thread_file(chats, *thread);
  index = sync_thread_meta(chats, std::move(index), *thread);
  return state::bare_ok(Json{{"renamed", true}, {"threadId", key}, {"title", title}, {"threads", listed_threads(std::move(index))}});
}

Json handle_clear_ai_chat(state::AppState& st, const Json& args) {
  auto where = resolve_project_chat_root(st, args);
  if (!where) return no_project_response(st);
  std::optional<std::string> requested = state::json_string(args, "threadId");
  std::lock_guard<std::mutex> lock(st.ai_store_lock);
  // Checked under the same lock as the change, so no other handler here can delete the
  // conversation between this check and the thread choice. The mutex is not recursive: nothing
  // called while it is held may lock it again.
  if (auto refused = refuse_unknown_thread(*where, requested, "cleared")) {
    (*refused)["path"] = state::path_key(where->target);
    return state::bare_ok(std::move(*refused));
  }
  ThreadChoice c = resolve_or_create_thread(st.data_dir, where->root, where->target, requested);
  // The conversation is emptied, not deleted: it keeps its id, so a view that shows it can stay on
  // it.
  c.thread["title"] = kNewChatTitle;
  c.thread["messages"] = Json::array();
  c.thread["replyNotes"] = Json::array();
  forget_agent_sessions(c.thread);
  c.thread["updatedAt"] = state::now_ts_f64();
  save_thread_file(c.chats, c.thread);
  // Synced after the title, messages and time are set, because the index entry is made from the
  // thread as passed; the list in the answer comes from the index returned here.
  c.index = sync_thread_meta(c.chats, std::move(c.index), c.thread);
  std::string id = id_text(c.thread);
  Json s{{"cleared", true},
         {"threadId", id},
         {"activeThreadId", id},
         {"title", kNewChatTitle},
         {"agyConversationId", ""},
         {"messages", Json::array()},
         {"replyNotes", Json::array()},
         {"threads", listed_threads(std::move(c.index))},
         {"path", state::path_key(where->target)},
         {"noProject", false}};
  add_project_fields(s, where->root, c.chats);
  return state::bare_ok(std::move(s));
}

Json handle_truncate_ai_thread_from(state::AppState& st, const Json& args) {
  auto where = resolve_project_chat_root(st, args);
  if (!where) return no_project_response(st);
  std::optional<std::string> requested = state::json_string(args, "threadId");
  std::string message_id = state::trim_unicode(state::json_string_or(args, "messageId"));
  std::optional<size_t> message_index = message_index_arg(args);
  std::lock_guard<std::mutex> lock(st.ai_store_lock);
  if (auto refused = refuse_unknown_thread(*where, requested, "truncated")) return state::bare_ok(std::move(*refused));
  ThreadChoice c = resolve_or_create_thread(st.data_dir, where->root, where->target, requested);
  // Messages that are not an array count as an empty list, and are saved as one.
  Json messages = c.thread["messages"].is_array() ? c.thread["messages"] : Json::array();
  std::optional<size_t> cut = cut_point(messages, message_id, message_index);
  // The message at the cut goes too, with everything after it. Without a cut point the list stays
  // whole, and "truncated" in the answer is false.
  if (cut) messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(*cut), messages.end());
  c.thread["messages"] = messages;
  forget_agent_sessions(c.thread);
  c.thread["updatedAt"] = state::now_ts_f64();
  save_thread_file(c.chats, c.thread);
  c.index = sync_thread_meta(c.chats, std::move(c.index), c.thread);
  Json s{{"truncated", cut.has_value()},
         {"threadId", id_text(c.thread)},
         {"messages", std::move(messages)},
         {"threads", listed_threads(std::move(c.index))},
         {"noProject", false}};
  add_project_fields(s, where->root, c.chats);
  return state::bare_ok(std::move(s));
}

Json handle_delete_ai_chat_thread(state::AppState& st, const Json& args) {
  auto where = resolve_project_chat_root(st, args);
  if (!where) return no_project_response(st);
  std::string key = safe_thread_id(state::json_string_or(args, "threadId"));
  std::lock_guard<std::mutex> lock(st.ai_store_lock);
  fs::path chats = project_chats_dir(where->root);
  {
    // A running turn keeps its own share of the flag, so it still sees the stop request
    // after the map has let go of it.
    auto flags = st.cancel_flags.lock();
    if (auto it = flags->find(key); it != flags->end()) {
      // Set before the entry is erased: afterwards the flag can no longer be found by the thread's
      // id.
      if (it->second) it->second->store(true);
      flags->erase(it);
    }
  }
  // The lock on the cancel flags ended with the block above, so it is not held while the jobs are
  // locked.
  st.jobs.lock()->erase(key);
  remove_thread_file(chats, key);
  Json index = load_threads_index(chats);
  Json kept = Json::array();
  if (index["threads"].is_array())
    for (const Json& entry : index["threads"])
      if (safe_thread_id(state::json_string(entry, "id")) != key) kept.push_back(entry);
  index["threads"] = std::move(kept);
  // An active id left on the deleted conversation would point the index at a thread whose file is
  // gone.
  if (state::json_string(index, "activeThreadId") == key) index["activeThreadId"] = "";
  save_threads_index(chats, index);

  // The choice is handed paths and not the index, so the shortened index has to be saved before
  // this call. With no id requested it picks or creates a conversation, which the answer returns
  // as the active one in place of the deleted one.
  ThreadChoice c = resolve_or_create_thread(st.data_dir, where->root, where->target, std::nullopt);
  std::string id = id_text(c.thread);
  Json s{{"deleted", true},
         {"deletedThreadId", key},
         {"threadId", id},
         {"activeThreadId", id},
         {"threads", listed_threads(std::move(c.index))},
         {"agyConversationId", take_or(c.thread, "agyConversationId", "")},
         {"messages", take_or(c.thread, "messages", Json::array())},
         {"replyNotes", take_or(c.thread, "replyNotes", Json::array())},
         {"runningThreadIds", running_thread_ids(st)},
         {"noProject", false}};
  add_project_fields(s, where->root, c.chats);
  return state::bare_ok(std::move(s));
}

}  // namespace ai

/*
 * Answers requests to list, open and start a project's conversations, building each answer from
 * the stored records. Listing and opening let resolve_or_create_thread settle the conversation,
 * the index and the chats folder together, then add what the job table says is running. Starting
 * one makes the record here and writes its file and its index entry. The answers take the large
 * lists out of the local records instead of copying them, so a record is spent once its answer is
 * built.
 */
#include "ai/chat_tools.hpp"

#include "ai/chat_import.hpp"
#include "ai/chat_root.hpp"
#include "ai/chat_store.hpp"
#include "ai/job_status.hpp"
#include "ai/thread_choice.hpp"
#include "core/paths.hpp"
#include "core/tool_result.hpp"

#include <mutex>

namespace ai {

Json handle_list_ai_chat_threads(state::AppState& st, const Json& args) {
  auto where = resolve_project_chat_root(st, args);
  if (!where) return no_project_response(st);
  std::lock_guard<std::mutex> lock(st.ai_store_lock);
  ThreadChoice c = resolve_or_create_thread(st.data_dir, where->root, where->target, std::nullopt);
  // Copied out first, because listed_threads below consumes c.index. When the index names no
  // active conversation, the chosen one's id stands in.
  std::string active = state::json_string_or(c.index, "activeThreadId");
  Json s{{"noProject", false},
         {"activeThreadId", active.empty() ? id_text(c.thread) : active},
         {"threads", listed_threads(std::move(c.index))},
         {"runningThreadIds", running_thread_ids(st)}};
  add_project_fields(s, where->root, c.chats);
  return state::bare_ok(std::move(s));
}

Json handle_get_ai_chat_history(state::AppState& st, const Json& args) {
  auto where = resolve_project_chat_root(st, args);
  if (!where) return no_project_response(st);
  std::optional<std::string> requested = state::json_string(args, "threadId");
  std::lock_guard<std::mutex> lock(st.ai_store_lock);
  ThreadChoice c = resolve_or_create_thread(st.data_dir, where->root, where->target, requested);
  std::string id = id_text(c.thread);
  Json s{{"noProject", false},
         {"path", state::path_key(where->target)},
         {"threadId", id},
         {"activeThreadId", id},
         {"title", take_or(c.thread, "title", std::string(kNewChatTitle))},
         {"agyConversationId", take_or(c.thread, "agyConversationId", "")},
         {"messages", take_or(c.thread, "messages", Json::array())},
         {"replyNotes", take_or(c.thread, "replyNotes", Json::array())},
         {"threads", listed_threads(std::move(c.index))},
         {"job", job_status_value(st, id)},
         {"runningThreadIds", running_thread_ids(st)}};
  add_project_fields(s, where->root, c.chats);
  return state::bare_ok(std::move(s));
}

Json handle_create_ai_chat_thread(state::AppState& st, const Json& args) {
  auto where = resolve_project_chat_root(st, args);
  if (!where) return no_project_error();
  // A missing title becomes "" here, which clean_title in new_thread_payload turns into "New
  // Chat".
  std::string title = state::json_string_or(args, "title");
  std::lock_guard<std::mutex> lock(st.ai_store_lock);
  fs::path chats = project_chats_dir(where->root);
  Json index = maybe_migrate_global_chats_to_project(st.data_dir, where->root, chats, where->target);
  Json thread = new_thread_payload(where->target, title);
  // The file goes before the index: if the index write then fails, list_unlisted_threads can still
  // find the conversation by its file.
  save_thread_file(chats, thread);
  // Set before sync_thread_meta, which saves the index, so that one write stores both the new
  // entry and the active id.
  index["activeThreadId"] = thread["id"];
  index = sync_thread_meta(chats, std::move(index), thread);
  std::string id = id_text(thread);
  Json s{{"noProject", false},
         {"thread", thread_meta_from_data(thread)},
         {"threadId", id},
         {"activeThreadId", id},
         {"threads", listed_threads(std::move(index))},
         {"agyConversationId", ""},
         {"messages", Json::array()},
         {"replyNotes", Json::array()}};
  add_project_fields(s, where->root, chats);
  return state::bare_ok(std::move(s));
}

}  // namespace ai

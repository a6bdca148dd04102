#include "ai/thread_choice.hpp"

#include "ai/chat_import.hpp"
#include "ai/chat_store.hpp"
#include "ai/thread_id.hpp"

namespace ai {

ThreadChoice resolve_or_create_thread(const fs::path& data_dir, const fs::path& root,
                                      const std::optional<fs::path>& target,
                                      const std::optional<std::string>& requested_id) {
  ThreadChoice c;
  c.chats = project_chats_dir(root);
  c.index = maybe_migrate_global_chats_to_project(data_dir, root, c.chats, target);

  std::string requested = requested_id ? safe_thread_id(*requested_id) : std::string();
  if (auto thread = load_thread_file(c.chats, requested)) {
    if (state::json_string(c.index, "activeThreadId") != requested) {
      c.index["activeThreadId"] = requested;
      save_threads_index(c.chats, c.index);
    }
    c.thread = std::move(*thread);
    return c;
  }

  if (auto thread = load_thread_file(c.chats, state::json_string(c.index, "activeThreadId"))) {
    c.thread = std::move(*thread);
    return c;
  }

  if (const Json* threads = state::json_get(c.index, "threads"); threads && threads->is_array()) {
    for (const Json& entry : *threads) {
      auto id = state::json_string(entry, "id");
      if (!id) continue;
      if (auto thread = load_thread_file(c.chats, *id)) {
        c.index["activeThreadId"] = *id;
        save_threads_index(c.chats, c.index);
        c.thread = std::move(*thread);
        return c;
      }
    }
  }

  c.thread = new_thread_payload(target, kNewChatTitle);
  save_thread_file(c.chats, c.thread);
  c.index["activeThreadId"] = c.thread["id"];
  c.index = sync_thread_meta(c.chats, std::move(c.index), c.thread);
  return c;
}

}  // namespace ai

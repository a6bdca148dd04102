/*
 * Fills one ThreadChoice by trying candidates in turn, stopping at the first conversation that
 * loads. Both entry points share take_requested, which changes the index in memory only and tells
 * its caller whether a save is due.
 */
#include "ai/thread_choice.hpp"

#include "ai/chat_import.hpp"
#include "ai/chat_store.hpp"
#include "ai/thread_id.hpp"
#include "core/json.hpp"

namespace ai {

namespace {

// The index is written back here only when listing the unlisted conversations changed it.
ThreadChoice imported(const fs::path& data_dir, const fs::path& root, const std::optional<fs::path>& target) {
  ThreadChoice c;
  c.chats = project_chats_dir(root);
  c.index = maybe_migrate_global_chats_to_project(data_dir, root, c.chats, target, &c.index_parsed);
  if (list_unlisted_threads(c.chats, c.index)) save_threads_index(c.chats, c.index);
  return c;
}

// Tells a choice that altered the index from one that did not, so an unchanged index is not
// written again.
enum class Taken { No, AlreadyActive, MadeActive };

// Takes the requested conversation when it loads and makes it the index's active one.
Taken take_requested(ThreadChoice& c, const std::string& requested, state::Kept how) {
  auto thread = load_thread_file(c.chats, requested, how);
  // Nothing in `c` has been touched yet, so the caller can go on to its next candidate.
  if (!thread) return Taken::No;
  c.thread = std::move(*thread);
  // An index without an active id compares unequal too, and so counts as changed.
  if (state::json_string(c.index, "activeThreadId") == requested) return Taken::AlreadyActive;
  c.index["activeThreadId"] = requested;
  return Taken::MadeActive;
}

}  // namespace

std::optional<ThreadChoice> choose_requested_thread(const fs::path& root, const std::string& requested_id) {
  // The send that began the turn imported the older chats under this lock a moment ago;
  // the next request looks again.
  ThreadChoice c;
  c.chats = project_chats_dir(root);
  c.index = load_threads_index(c.chats, &c.index_parsed);
  if (take_requested(c, safe_thread_id(requested_id), state::Kept::Take) == Taken::No) return std::nullopt;
  return c;
}

ThreadChoice resolve_or_create_thread(const fs::path& data_dir, const fs::path& root,
                                      const std::optional<fs::path>& target,
                                      const std::optional<std::string>& requested_id, state::Kept how) {
  ThreadChoice c = imported(data_dir, root, target);
  // An absent id and one that breaks the id rule both become the empty string.
  std::string requested = requested_id ? safe_thread_id(*requested_id) : std::string();
  switch (take_requested(c, requested, how)) {
    case Taken::MadeActive:
      save_threads_index(c.chats, c.index);
      return c;
    case Taken::AlreadyActive:
      return c;
    case Taken::No:
      break;
  }

  // Already the active one, so the index needs no write.
  if (auto thread = load_thread_file(c.chats, state::json_string(c.index, "activeThreadId"), how)) {
    c.thread = std::move(*thread);
    return c;
  }

  if (const Json* threads = state::json_get(c.index, "threads"); threads && threads->is_array()) {
    for (const Json& entry : *threads) {
      auto id = state::json_string(entry, "id");
      if (!id) continue;
      // The index's order decides: with a, b and c listed and a not loading, b is taken, made
      // active and saved, and c is not read.
      if (auto thread = load_thread_file(c.chats, *id, how)) {
        c.index["activeThreadId"] = *id;
        save_threads_index(c.chats, c.index);
        c.thread = std::move(*thread);
        return c;
      }
    }
  }

  c.thread = new_thread_payload(target, kNewChatTitle);
  save_thread_file(c.chats, c.thread);
  // Set before the index is moved into sync_thread_meta, which thus receives it already naming the
  // new conversation.
  c.index["activeThreadId"] = c.thread["id"];
  c.index = sync_thread_meta(c.chats, std::move(c.index), c.thread);
  return c;
}

}  // namespace ai

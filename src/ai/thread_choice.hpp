// Which conversation of a project a request works on. Older chats are imported first; then
// the requested conversation when it loads, else the active one, else the newest listed one
// that loads, else a new "New Chat" conversation, saved at once. The one chosen becomes the
// index's active conversation.
#pragma once

#include "core/documents.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace ai {

namespace fs = std::filesystem;
using state::Json;

struct ThreadChoice {
  fs::path chats;  // the project's chats folder
  Json index;      // the ThreadsIndex after the choice
  bool index_parsed = false;  // index.json was read whole and parsed (it need not be checked again)
  Json thread;     // the chosen ChatThread, as loaded (repaired)
};

// The caller holds ai_store_lock from before this call until its own changes are saved.
// Kept::Take for a caller that saves the chosen conversation anyway.
ThreadChoice resolve_or_create_thread(const fs::path& data_dir, const fs::path& root,
                                      const std::optional<fs::path>& target,
                                      const std::optional<std::string>& requested_id,
                                      state::Kept how = state::Kept::Copy);

// The first step of that choice alone, without the import: the requested conversation when
// it loads, made the active one in the index, which is not saved here, for a caller that
// saves the index with its own change anyway (save_thread_and_index), and whose request
// already ran the import (a turn's end, after its send). Nothing when it does not load.
std::optional<ThreadChoice> choose_requested_thread(const fs::path& root, const std::string& requested_id);

}  // namespace ai

// Which conversation of a project a request works on. Older chats are imported first; then
// the requested conversation when it loads, else the active one, else the newest listed one
// that loads, else a new "New Chat" conversation, saved at once. The one chosen becomes the
// index's active conversation.
#pragma once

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
  Json thread;     // the chosen ChatThread, as loaded (repaired)
};

// The caller holds ai_store_lock from before this call until its own changes are saved.
ThreadChoice resolve_or_create_thread(const fs::path& data_dir, const fs::path& root,
                                      const std::optional<fs::path>& target,
                                      const std::optional<std::string>& requested_id);

}  // namespace ai

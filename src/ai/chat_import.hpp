// The one-time import of conversations kept by the older store, the data folder's ai_chats:
// those of its index whose PDF lies inside the project, and the per-PDF chat of the
// request's target. What was handled is recorded in the project's index
// (migratedGlobalIds, migratedLegacyKeys), so each is taken into a project once. The older
// store is only read.
#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace ai {

namespace fs = std::filesystem;
using state::Json;

// The key of a target's per-PDF chat: the short hash of its lower-cased path key.
std::string legacy_chat_key(const fs::path& target);

// Runs the import into `chats` (the project's prepared chats folder) and answers the
// project's index as it stands afterwards, so that the caller need not read it again
// (`parsed`, when given, as load_threads_index sets it).
// The caller holds ai_store_lock.
Json maybe_migrate_global_chats_to_project(const fs::path& data_dir, const fs::path& root, const fs::path& chats,
                                           const std::optional<fs::path>& target, bool* parsed = nullptr);

}  // namespace ai

// Syncing the active styles into the agents' own instruction files under a home folder:
// the agy skill file (written whole) and a managed block in the rule files of Claude
// Code, Codex CLI and Gemini CLI.
#pragma once

#include "core/json.hpp"

#include <filesystem>

namespace styles {

namespace fs = std::filesystem;

// The agy skill folder the sync writes (under ~/.gemini/config/skills); no style of the user's.
inline constexpr const char* kSyncedSkillName = "tavrin-styles";

// Rewrites (enabled) or clears (not enabled, as if no style were active) the four targets,
// stores {enabled, activeCount, lastSyncAt, targets: [{name, path, ok, status}]} as the
// index's externalSyncStatus and `enabled` as its syncExternalAi, and returns the status.
// A target's failure shows only in its record; the status is "synced", "unchanged",
// "cleared" or "error".
state::Json sync_active_styles_to_home(const fs::path& data_dir, const fs::path& home, bool enabled);

// TWV_SKIP_EXTERNAL_SYNC set to anything (the empty text too) switches the agents' files
// off for the whole process.
bool external_sync_skipped_by_env();

// After a change of the library: the sync into the user's home folder, unless the
// environment or the index's syncExternalAi (false) switches it off.
void maybe_auto_sync_external_ais(const fs::path& data_dir);

}  // namespace styles

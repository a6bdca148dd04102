// The one folder walk of PDF discovery and the workspace scan: depth first, pruned,
// never following a link below its root.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace state {

namespace fs = std::filesystem;

// Folders no project walk enters (hidden ones, package and build output); exact names.
bool is_project_skip_dir(std::string_view name);

struct WalkEntry {
  const fs::directory_entry& entry;
  int depth;           // the root's own entries are depth 1
  fs::file_type type;  // of the entry itself, links not followed
};

// Visits every entry down to `max_depth` (folders at that depth are met, not entered).
// Links are yielded with type symlink and never entered; folders of the skip list below
// the root are neither yielded nor entered; unreadable entries are passed over. The
// visitor returns false to end the walk.
void walk_folder(const fs::path& root, int max_depth, const std::function<bool(const WalkEntry&)>& visit);

}  // namespace state

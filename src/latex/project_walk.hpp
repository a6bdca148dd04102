// The one folder walk of project trees: depth first, links never followed, the skipped
// folders never entered, unreadable entries passed over.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace latex {

// Folder names no project walk enters: names beginning with "." and a few build and
// package folders.
bool is_project_skip_dir(std::string_view name);

struct WalkEntry {
  const std::filesystem::path& path;
  bool is_regular_file;  // a regular file that is not a symbolic link
};

// Calls `visit` for every entry below `root` in the order the file system lists each folder,
// a sub-folder's contents right after the sub-folder's own entry.
void walk_project(const std::filesystem::path& root, const std::function<void(const WalkEntry&)>& visit);

}  // namespace latex

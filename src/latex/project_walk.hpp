// The project walks of this module (main-file search, listing, symbols, sandbox copy):
// every depth, pruned and never following links, as the shared folder walk does.
#pragma once

#include <filesystem>
#include <functional>

namespace latex {

struct WalkEntry {
  const std::filesystem::path& path;
  bool is_regular_file;  // a regular file that is not a symbolic link
};

void walk_project(const std::filesystem::path& root, const std::function<void(const WalkEntry&)>& visit);

}  // namespace latex

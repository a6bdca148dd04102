/*
 * Walks a folder tree depth first and, on top of that, lists matching files by age. File system
 * errors do not throw: a folder that cannot be opened ends only its own level, and an entry whose
 * type cannot be read is skipped.
 */
#include "cli_providers/tree_walk.hpp"

#include <algorithm>

namespace cli_providers {
namespace {

void walk_level(const fs::path& dir, int depth, int max_depth, const std::function<void(const TreeEntry&)>& visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    std::error_code tec;
    fs::file_type type = it->symlink_status(tec).type();
    if (tec) continue;
    // The entry's path refers into the iterator, so a visitor that keeps it must copy it.
    visit(TreeEntry{path, depth, type});
    // A link has its own type here, so it is never entered and cannot cause a loop. With max_depth
    // 2, folders at depth 1 are entered and those at depth 2 are only visited.
    if (type == fs::file_type::directory && (max_depth == 0 || depth < max_depth))
      walk_level(path, depth + 1, max_depth, visit);
  }
}

}  // namespace

void walk_tree(const fs::path& root, int max_depth, const std::function<void(const TreeEntry&)>& visit) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  walk_level(root, 1, max_depth, visit);
}

void sort_newest_first(std::vector<FoundFile>& files) {
  std::stable_sort(files.begin(), files.end(), [](const FoundFile& a, const FoundFile& b) { return a.mtime > b.mtime; });
}

std::vector<FoundFile> newest_files(const fs::path& root, int max_depth,
                                    const std::function<bool(const fs::path& name)>& match) {
  std::vector<FoundFile> found;
  walk_tree(root, max_depth, [&](const TreeEntry& e) {
    if (e.type != fs::file_type::regular || !match(e.path.filename())) return;
    std::error_code ec;
    auto t = fs::last_write_time(e.path, ec);
    // The epoch places such a file behind those with later times.
    if (ec) t = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    found.push_back({e.path, t, !ec});
  });
  sort_newest_first(found);
  return found;
}

}  // namespace cli_providers

// A depth-limited walk over an agent's own folders (install trees, session logs, usage
// caches). Unlike the project walks it prunes nothing by name: agents keep their files in
// hidden folders.
#pragma once

#include <filesystem>
#include <functional>

namespace cli_providers {

namespace fs = std::filesystem;

struct TreeEntry {
  const fs::path& path;  // the root joined with the path below it
  int depth;             // the root's own entries are depth 1
  fs::file_type type;    // of the entry itself: links are not followed
};

// Every entry down to `max_depth` (0: no limit); links are met and never entered;
// unreadable entries and folders are passed over.
void walk_tree(const fs::path& root, int max_depth, const std::function<void(const TreeEntry&)>& visit);

// Regular files (not links) met by the walk whose name passes `match`, with their
// modification times (the epoch when unreadable), sorted newest first, stably.
struct FoundFile {
  fs::path path;
  fs::file_time_type mtime;
  bool mtime_known = true;  // false: the metadata could not be read and mtime is the epoch
};
std::vector<FoundFile> newest_files(const fs::path& root, int max_depth,
                                    const std::function<bool(const fs::path& name)>& match);
// Newest first, keeping the given order among equal times.
void sort_newest_first(std::vector<FoundFile>& files);

}  // namespace cli_providers

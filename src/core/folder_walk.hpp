// The one folder walk of PDF discovery, the workspace scan and the project walks: depth
// first, pruned, never following a link below its root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace state {

namespace fs = std::filesystem;

// Folders no project walk enters (hidden ones, package and build output); exact names.
bool is_project_skip_dir(std::string_view name);

// One listed entry. Its path is the root's text joined with the names below it: since no
// link is followed, it is canonical whenever the root is, and needs no resolving.
struct WalkEntry {
  const std::string& path;
  std::string_view rel;   // below the root, "/"-joined, as the system lists the names
  std::string_view name;  // the last component
  int depth;              // the root's own entries are depth 1
  fs::file_type type;     // of the entry itself, links not followed, taken from the listing

  bool is_regular_file() const { return type == fs::file_type::regular; }
  // "." and the lower-cased extension of the name, as ext_lower gives it, without a path.
  std::string ext_lower() const;
};

// Visits every entry down to `max_depth` (folders at that depth are met, not entered).
// Links are yielded with type symlink and never entered; folders of the skip list below
// the root are neither yielded nor entered; unreadable entries are passed over. Nothing is
// read beyond the listings, except the type of an entry whose listing does not give it.
// The visitor returns false to end the walk.
void walk_folder(const fs::path& root, int max_depth, const std::function<bool(const WalkEntry&)>& visit);

// Size and modification time of a regular file, links followed, from one stat call;
// nothing for anything else.
struct FileFacts {
  std::uint64_t size = 0;
  double mtime = 0;
};
std::optional<FileFacts> regular_file_facts(const char* path);
inline std::optional<FileFacts> regular_file_facts(const fs::path& path) { return regular_file_facts(path.c_str()); }

}  // namespace state

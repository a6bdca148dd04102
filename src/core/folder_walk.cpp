/*
 * Lists folders depth first through readdir and hands each entry to a visitor, whose false return
 * travels up through the recursion and ends the whole walk. All levels share one path string, cut
 * back and extended in place. An entry's path, rel and name refer into that string, so a visitor
 * must copy whatever it keeps beyond its call.
 */
#include "core/folder_walk.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace state {
namespace {

// The value none marks a type the listing left open; level then asks lstat.
fs::file_type type_of(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return fs::file_type::regular;
    case DT_DIR: return fs::file_type::directory;
    case DT_LNK: return fs::file_type::symlink;
    case DT_FIFO: return fs::file_type::fifo;
    case DT_SOCK: return fs::file_type::socket;
    case DT_CHR: return fs::file_type::character;
    case DT_BLK: return fs::file_type::block;
    default: return fs::file_type::none;
  }
}

fs::file_type type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return fs::file_type::regular;
  if (S_ISDIR(mode)) return fs::file_type::directory;
  if (S_ISLNK(mode)) return fs::file_type::symlink;
  if (S_ISFIFO(mode)) return fs::file_type::fifo;
  if (S_ISSOCK(mode)) return fs::file_type::socket;
  if (S_ISCHR(mode)) return fs::file_type::character;
  if (S_ISBLK(mode)) return fs::file_type::block;
  return fs::file_type::unknown;
}

struct Walker {
  const std::function<bool(const WalkEntry&)>& visit;
  int max_depth;
  std::string path;  // the folder being listed, then each entry's path in turn
  size_t rel_at;     // where the part below the root starts in `path`

  // Returns false when the visitor asked to stop.
  bool level(int depth) {
    // The handle stays open while the folders below are walked, so a walk holds one open directory
    // per level. A folder that cannot be opened counts as empty and the walk goes on.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) return true;
    const size_t base = path.size();
    // A root of "/" already ends in a slash and gets no second one.
    if (path.empty() || path.back() != '/') path += '/';
    const size_t name_at = path.size();
    bool go_on = true;
    while (const dirent* d = ::readdir(dir.get())) {
      std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      // Drops the previous entry's name, and whatever a deeper level appended, before this name is
      // added.
      path.resize(name_at);
      path.append(name);
      fs::file_type type = type_of(d->d_type);
      if (type == fs::file_type::none) {  // the file system does not say: ask it
        struct stat st {};
        // An entry that vanished since it was listed is passed over here.
        if (::lstat(path.c_str(), &st) != 0) continue;
        type = type_of_mode(st.st_mode);
      }
      // Tested before the visit and for folders only: a plain file named "target" or ".env" is
      // still visited.
      if (type == fs::file_type::directory && is_project_skip_dir(name)) continue;
      std::string_view rel = std::string_view(path).substr(std::min(rel_at, path.size()));
      if (!visit(WalkEntry{path, rel, std::string_view(path).substr(name_at), depth, type})) {
        go_on = false;
        break;
      }
      // A folder is visited before its contents. The recursion may reallocate the path string, so
      // rel must not be used after it.
      if (type == fs::file_type::directory && depth < max_depth && !level(depth + 1)) {
        go_on = false;
        break;
      }
    }
    path.resize(base);
    return go_on;
  }
};

}  // namespace

std::string WalkEntry::ext_lower() const {
  // As fs::path::extension: none for "." or "..", nor for a name whose only dot leads.
  size_t dot = name.rfind('.');
  // "a.tar.GZ" gives ".gz", ".bashrc" gives nothing, and "a." gives ".".
  if (dot == std::string_view::npos || dot == 0) return "";
  std::string_view ext = name.substr(dot);
  if (!is_valid_utf8(ext)) return "";
  return ascii_lower(ext);
}

bool is_project_skip_dir(std::string_view name) {
  if (!name.empty() && name.front() == '.') return true;
  for (std::string_view skip : {"node_modules", "__pycache__", "venv", "target", "dist", "dist-web"}) {
    if (name == skip) return true;
  }
  return false;
}

void walk_folder(const fs::path& root, int max_depth, const std::function<bool(const WalkEntry&)>& visit) {
  if (max_depth < 1) return;
  Walker w{visit, max_depth, root.string(), 0};
  if (w.path.empty()) return;
  // Counts the slash that level will add: root "/a" gives 3, so "/a/b/c.pdf" has the rel
  // "b/c.pdf"; root "/" gives 1.
  w.rel_at = w.path.back() == '/' ? w.path.size() : w.path.size() + 1;
  w.level(1);
}

std::optional<FileFacts> regular_file_facts(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileFacts{static_cast<std::uint64_t>(st.st_size), timespec_f64(st.st_mtim)};
}

}  // namespace state

#include "core/folder_walk.hpp"

#include "core/text.hpp"

namespace state {
namespace {

// Returns false when the visitor asked to stop.
bool walk_level(const fs::path& dir, int depth, int max_depth, const std::function<bool(const WalkEntry&)>& visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return true;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return true;  // the listing broke off: what was read stays visited
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    fs::file_type type = entry.symlink_status(type_ec).type();
    if (type_ec) continue;
    if (type == fs::file_type::directory &&
        is_project_skip_dir(utf8_lossy(entry.path().filename().string()))) {
      continue;
    }
    if (!visit(WalkEntry{entry, depth, type})) return false;
    if (type == fs::file_type::directory && depth < max_depth) {
      if (!walk_level(entry.path(), depth + 1, max_depth, visit)) return false;
    }
  }
  return true;
}

}  // namespace

bool is_project_skip_dir(std::string_view name) {
  if (!name.empty() && name.front() == '.') return true;
  for (std::string_view skip : {"node_modules", "__pycache__", "venv", "target", "dist", "dist-web"}) {
    if (name == skip) return true;
  }
  return false;
}

void walk_folder(const fs::path& root, int max_depth, const std::function<bool(const WalkEntry&)>& visit) {
  if (max_depth < 1) return;
  walk_level(root, 1, max_depth, visit);
}

}  // namespace state

#include "latex/project_walk.hpp"

#include "files/folder_walk.hpp"

#include <climits>

namespace latex {

bool is_project_skip_dir(std::string_view name) {
  if (!name.empty() && name.front() == '.') return true;
  for (std::string_view skip : {"node_modules", "__pycache__", "venv", "target", "dist", "dist-web"})
    if (name == skip) return true;
  return false;
}

void walk_project(const std::filesystem::path& root, const std::function<void(const WalkEntry&)>& visit) {
  files::walk_folder(root, INT_MAX, [&](const files::WalkEntry& e) {
    visit(WalkEntry{e.entry.path(), e.type == std::filesystem::file_type::regular});
    return true;
  });
}

}  // namespace latex

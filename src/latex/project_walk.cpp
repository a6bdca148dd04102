#include "latex/project_walk.hpp"

#include "core/folder_walk.hpp"

#include <climits>

namespace latex {

void walk_project(const std::filesystem::path& root, const std::function<void(const WalkEntry&)>& visit) {
  state::walk_folder(root, INT_MAX, [&](const state::WalkEntry& e) {
    visit(WalkEntry{e.entry.path(), e.type == std::filesystem::file_type::regular});
    return true;
  });
}

}  // namespace latex

/*
 * Forwards to the shared folder walk with the largest depth limit, answering true after each
 * visit.
 */
#include "latex/project_walk.hpp"

#include <climits>

namespace latex {

void walk_project(const std::filesystem::path& root, const std::function<void(const WalkEntry&)>& visit) {
  state::walk_folder(root, INT_MAX, [&](const WalkEntry& e) {
    visit(e);
    return true;
  });
}

}  // namespace latex

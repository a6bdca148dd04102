// The project walks of this module (main-file search, listing, symbols, sandbox copy):
// every depth, pruned and never following links, as the shared folder walk does. Each
// entry's path is its root's joined with the names below it, so a canonical root gives
// canonical paths without resolving any.
#pragma once

#include "core/folder_walk.hpp"

#include <filesystem>
#include <functional>

namespace latex {

using state::WalkEntry;

void walk_project(const std::filesystem::path& root, const std::function<void(const WalkEntry&)>& visit);

}  // namespace latex

// The list of project files a room is seeded with: every text and asset file of the open
// PDF's project, with a short hash of its content.
#pragma once

#include "core/json.hpp"

#include <cstdint>

namespace files {

// Larger files are left out of the manifest.
inline constexpr std::uintmax_t kMaxManifestFileBytes = 8u * 1024 * 1024;

state::Json handle_list_project_sync_manifest(const state::Json& args);

}  // namespace files

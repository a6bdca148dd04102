// How the page sees the library: StylesListPayload {profiles, activeIds, syncExternalAi,
// externalSyncStatus, stylesDir, localSkills}, built afresh from disk on every call.
#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <string_view>

namespace styles {

// Profiles newest `updatedAt` first, each with id, fileName, absPath, active and
// charCount (the style file's size in bytes) set; localSkills lists the other agents'
// skill folders and rule files in the user's home folder that can be imported as styles.
state::Json enrich_styles_payload(const std::filesystem::path& data_dir);

// The listed profile of one style out of a payload, or nothing.
const state::Json* listed_profile(const state::Json& payload, std::string_view id);

}  // namespace styles

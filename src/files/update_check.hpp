// The tool check_app_update: fetches the update manifest and compares its version.
#pragma once

#include "core/json.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace files {

using SemverTuple = std::array<uint64_t, 3>;

// (major, minor, patch) from a version text; never fails, missing numbers are 0.
SemverTuple parse_semver_tuple(std::string_view text);

// The manifest address a check uses: `url` when it is a text that is not blank (trimmed),
// else the build's manifest address.
std::string manifest_url_for(const state::Json& args);

// {url?}: the bare envelope whose structuredContent says whether a newer version exists.
state::Json handle_check_app_update(const state::Json& args);

}  // namespace files

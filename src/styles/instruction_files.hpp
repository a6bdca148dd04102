// Writing the agents' instruction files in the user's home folder. These files belong to
// the user and may be links into a dotfiles folder, so a write goes through a link to the
// file it names and keeps that file's mode; each write is still atomic (a temporary
// beside the real file, renamed over it).
#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace styles {

// The file a chain of links ends at (the path itself when it is no link); a dangling
// link gives the path it names.
std::filesystem::path link_target(const std::filesystem::path& path);

// Missing folders are created; a new file gets the usual mode.
state::ErrorText write_instruction_file(const std::filesystem::path& path, std::string_view text);

}  // namespace styles

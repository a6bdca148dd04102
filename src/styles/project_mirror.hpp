// A project copy of a style (styles/<id>.md in a LaTeX project) saved in the source editor
// flows back into the library.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace styles {

// The project-relative path of a style's project copy: "styles/<id>.md".
std::string project_copy_rel_path(std::string_view id);

// When `rel_path` (checked, "/"-separated) is "styles/<id>.md" and the library has a style
// file of that id, `content` replaces it byte for byte, the style's updatedAt is renewed
// and the agents' files are synced. Anything else, and every failure, changes nothing.
// Takes no lock: it runs inside the editor's save tool, on the one thread of the tools.
void maybe_mirror_project_style_edit(const std::filesystem::path& data_dir, std::string_view rel_path,
                                     std::string_view content);

}  // namespace styles

// The project's text files as the editor, the file tree and the prompt builders see them.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>

namespace latex {

// Files over this size are neither listed nor offered to the editor.
inline constexpr std::uintmax_t kMaxListedFileBytes = 5u * 1024 * 1024;

// {hasTex, mainTex, projectRoot, projectRootName, files: [{relPath, name, ext, size, mtime,
// isMain}]}, main file first, then .tex files, then by lower-cased path. Never fails.
state::Json list_project_tex_files(const std::filesystem::path& pdf);

state::Json handle_list_tex_files(state::AppState& st, const state::Json& args);

}  // namespace latex

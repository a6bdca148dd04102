// Byte-level access to the files of the open PDF's project, for collaboration rooms and
// the in-page TeX engine: one file read as Base64, an incoming asset written, one deleted.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "latex/project.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace files {

// The project's asset extensions, in ext_lower form.
inline constexpr std::array<std::string_view, 9> ASSET_EXTS = {".png", ".jpg", ".jpeg", ".pdf", ".eps",
                                                                ".svg", ".webp", ".gif", ".bmp"};
// ASSET_EXTS followed by the text extensions: what the asset tools read and the clone writes.
inline constexpr std::array<std::string_view, 18> PROJECT_FILE_EXTS = {
    ".png", ".jpg", ".jpeg", ".pdf", ".eps", ".svg", ".webp", ".gif", ".bmp",
    ".tex", ".bib", ".sty", ".cls", ".tikz", ".def", ".cfg", ".txt", ".md"};
bool is_asset_ext(std::string_view ext);

inline constexpr std::uintmax_t kMaxAssetBytes = 16u * 1024 * 1024;
inline constexpr std::string_view kAssetTooLarge = "Asset too large (>16 MB).";
// The bytes of a Base64 payload, refused before decoding when it would give more than
// kMaxAssetBytes: what no peer could read back is never written either.
state::Result<std::string> decode_asset_payload(std::string_view b64);

// A project path for a file that arrives from someone else (a room's asset, a cloned
// file): the project's own checks, and no component beginning with "." either, since no
// project walk shows what lies in hidden folders.
state::Result<latex::ResolvedProjectFile> resolve_incoming_file(const latex::fs::path& root, std::string_view rel,
                                                                std::span<const std::string_view> allowed);
// Its whole content through a temporary file beside it; parents are made inside the project.
state::ErrorText write_incoming_file(const latex::ResolvedProjectFile& file, std::string_view bytes);

// `path` names the project (as a rule its open PDF); `relPath` the file.
state::Json handle_read_project_asset(const state::Json& args);
// Only ASSET_EXTS: a room's text files go through write_tex_file, which snapshots.
state::Json handle_write_project_asset(const state::Json& args);
// A text file is kept in a snapshot ("before_delete") under `path` before it goes, or stays.
state::Json handle_delete_project_file(state::AppState& st, const state::Json& args);

}  // namespace files

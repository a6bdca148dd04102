// Paths as documents store them and as tools receive them.
#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace state {

namespace fs = std::filesystem;

// The user's home folder: USERPROFILE, HOMEDRIVE+HOMEPATH, HOME, else ".".
fs::path home_dir();
// TAVRIN_DATA_DIR when not blank, else <home>/.gemini/antigravity/plugin_data/tavrin.
fs::path default_data_dir();
// Codex CLI's own folder, as Codex reads it: CODEX_HOME when not blank, else <home>/.codex.
fs::path codex_home_dir(const fs::path& home);

// The final path when something exists there, else the lexical normalisation.
fs::path canonical_path(const fs::path& path);
// Absolute against the current folder, "." and ".." resolved by text alone.
fs::path normalize_lexical(const fs::path& path);
// The Windows "\\?\" prefix; paths here never carry it, so this only rewrites that text.
fs::path strip_win_verbatim(const fs::path& path);
// canonical_path as text, invalid UTF-8 replaced: the key documents store paths under.
std::string path_key(const fs::path& path);
// Reads a path argument: a JSON text, trimmed, blank is absent, file:// addresses decoded.
// A path that is not absolute ("x.pdf", ".", "ftp:/host/x.pdf") is absent too: it would act
// wherever the program happened to be started.
std::optional<fs::path> normalize_raw_path(const Json* value);
std::optional<fs::path> normalize_raw_path(const Json& args, std::string_view key);
// The names under which tools take a file or folder path.
inline constexpr std::string_view kPathArgumentKeys[] = {"path", "workspaceRoot", "folderPath",
                                                         "root", "absPath",       "skillPath"};
// Why a tool's arguments must be refused: one of kPathArgumentKeys holds a text that is not
// blank and names no absolute path. Nothing when every path argument is usable or absent.
std::optional<std::string> relative_path_refusal(const Json& args);
std::string percent_decode_lossy(std::string_view text);
// "." and the lower-cased extension of the last component, or "".
std::string ext_lower(const fs::path& path);
// The path as UTF-8 text with invalid sequences replaced.
std::string path_text(const fs::path& path);

// Existence tests that never throw (links are followed).
bool path_exists(const fs::path& path);
bool is_file(const fs::path& path);
bool is_dir(const fs::path& path);

}  // namespace state

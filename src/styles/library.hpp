// The writing-style library: the folder writing_styles/ of the data folder, holding one
// Markdown file per style and the index document index.json.
//
// index.json: {profiles: [StyleProfile], activeIds: [id], syncExternalAi: bool,
// externalSyncStatus: {...}}; a StyleProfile is {id, name, fileName, sourceDesc, updatedAt}.
// Every operation reads the disk afresh and takes no lock: a caller that loads, changes
// and saves the index holds AppState's store_lock across the whole cycle.
#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace styles {

namespace fs = std::filesystem;
using state::Json;

// The three paths create the folder writing_styles (failures ignored) on every call.
fs::path styles_dir(const fs::path& data_dir);
fs::path styles_index_path(const fs::path& data_dir);
// The style file of an id that came out of safe_style_id or slugify_style_id.
fs::path style_md_path(const fs::path& data_dir, std::string_view id);

// 1 to 80 ASCII letters, digits, "-" and "_" after trimming, lower-cased; "" when invalid.
// The Windows device names (aux, con, nul, prn, com1-9, lpt1-9) are invalid: a style file
// of that name could never be opened there.
std::string safe_style_id(std::string_view text);
bool is_reserved_device_name(std::string_view id);

// A new valid id made from a display name (never empty). A slug that is a device name
// gets "-style" after it.
std::string slugify_style_id(std::string_view name);

// The first level-one heading, else the front matter's `name`, else the fallback (else
// "Writing Style"); at most 64 characters.
std::string derive_title_from_markdown(std::string_view markdown, std::string_view fallback);

// The index repaired against the folder: profiles without a style file are dropped, loose
// Markdown files are adopted, activeIds keeps only ids of kept styles. A loose file whose
// name is not its id's file name (upper-case letters) is renamed to it, so that the id
// names the file on a case-sensitive file system too. Writes no index.
Json load_styles_index(const fs::path& data_dir);
// A failed write is dropped.
void save_styles_index(const fs::path& data_dir, const Json& index);

// Reading helpers shared by the library's users: the string elements of activeIds in
// their safe form (empty ones left out, repeats kept), and the name a style is shown
// under (the first profile whose stored id equals the id byte for byte, else the id).
std::vector<std::string> active_style_ids(const Json& index);
std::string style_display_name(const Json& index, std::string_view id);

}  // namespace styles

// The listed form of one PDF and the small file facts every files tool reports.
#pragma once

#include "core/folder_walk.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace files {

namespace fs = std::filesystem;

// Size and time of a regular file (links followed), from one stat; nothing for anything else.
using state::FileFacts;
using state::regular_file_facts;

// The last component as text, or `fallback` when there is none or it is not valid UTF-8.
std::string file_name_or(const fs::path& path, std::string fallback);

// {label, mtime, name, path, size}.
state::Json make_pdf_entry(const fs::path& canonical, const FileFacts& facts, std::string label);

// The key under which two listed paths count as the same file. Windows file systems
// ignore letter case; the ones here do not, so the canonical text is compared exactly.
std::string comparison_key(const fs::path& path);

// Whether the path key `file` names `folder` or something below it ("/" or "\" after the
// folder's key; trailing separators of the folder ignored; an empty folder holds nothing).
// Exact comparison, for the reason above.
bool path_key_inside(std::string_view file, std::string_view folder);

}  // namespace files

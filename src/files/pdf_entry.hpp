// The listed form of one PDF and the small file facts every files tool reports.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace files {

namespace fs = std::filesystem;

struct FileFacts {
  std::uint64_t size = 0;
  double mtime = 0;
};

// Size and time of a regular file (links followed); nothing for anything else.
std::optional<FileFacts> regular_file_facts(const fs::path& path);

// The last component as text, or `fallback` when there is none or it is not valid UTF-8.
std::string file_name_or(const fs::path& path, std::string fallback);

// {label, mtime, name, path, size}.
state::Json make_pdf_entry(const fs::path& canonical, const FileFacts& facts, std::string label);

// ASCII-lower-cased text: the key under which two listed paths count as the same file.
std::string comparison_key(const fs::path& path);

}  // namespace files

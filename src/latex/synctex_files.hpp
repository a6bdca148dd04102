// What both SyncTeX directions read besides synctex's answers: the SyncTeX file beside a
// PDF, its recorded input names, and the result block of an answer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace latex {

// <stem>.synctex.gz when it is a regular file, else <stem>.synctex, else nothing.
std::optional<std::filesystem::path> synctex_file_beside(const std::filesystem::path& pdf);
// The preamble lines up to the first "{1" line, read as a stream (never decompressed whole).
std::vector<std::string> read_synctex_preamble(const std::filesystem::path& pdf);
// The text between "SyncTeX result begin" and the next "SyncTeX result end" (or the end).
std::string synctex_result_block(std::string_view output);
// Splits at Unicode white space and joins the pieces with single spaces.
std::string collapse_white_space(std::string_view text);

}  // namespace latex

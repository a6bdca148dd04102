// What both SyncTeX directions read besides synctex's answers: the SyncTeX file beside a
// PDF, its recorded input names, and the result block of an answer.
#pragma once

#include "core/json.hpp"

#include <cstdint>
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
// The result block of `synctex view`'s output as {found: true, page, x, y, h, v, width,
// height}: the page rounded and at least 1, each other value a finite number or null.
// Nothing when the block holds no "Page:" number.
std::optional<state::Json> read_synctex_view_answer(std::string_view output);

struct SynctexEditAnswer {
  std::string input;  // trimmed, never empty
  std::int64_t line;  // at least 1
};
// The Input and Line of `synctex edit`'s result block; nothing when either is missing.
std::optional<SynctexEditAnswer> read_synctex_edit_answer(std::string_view output);

// Splits at Unicode white space and joins the pieces with single spaces.
std::string collapse_white_space(std::string_view text);

}  // namespace latex

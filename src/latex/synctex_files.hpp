// What both SyncTeX directions read besides the scanner: the SyncTeX file beside a PDF, its
// recorded input names, and the answers made of the library's results.
#pragma once

#include "core/json.hpp"
#include "latex/synctex_scanner.hpp"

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
// A forward answer from the library's box, with the numbers the synctex program prints
// ("%f", six decimals) and its reader took back: {found: true, page, x, y, h, v, width,
// height}, the page at least 1, each other value a finite number or null.
state::Json synctex_view_answer(const SynctexBox& box);

struct SynctexEditAnswer {
  std::string input;  // valid UTF-8, trimmed, never empty
  std::int64_t line;  // at least 1
};
// An inverse answer from the library's spot; nothing when its input name is blank.
std::optional<SynctexEditAnswer> synctex_edit_answer(const SynctexSpot& spot);

// A coordinate of a spot as the synctex program reads it from its "%.2f" argument: rounded
// to two decimals, then a float.
float synctex_spot_coordinate(double v);
// A line or page number as the program reads it from its decimal argument (a C int).
int synctex_int_argument(std::int64_t v);

// Splits at Unicode white space and joins the pieces with single spaces.
std::string collapse_white_space(std::string_view text);

}  // namespace latex

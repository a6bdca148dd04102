// Argument readers shared by the LaTeX tools.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace latex {

namespace fs = std::filesystem;

inline constexpr std::string_view kInvalidPdfPath = "Invalid PDF path.";

// The `path` argument normalised; nothing when it is missing or blank.
std::optional<std::filesystem::path> pdf_arg(const state::Json& args);
// The same, and it must name an existing file or folder, or a PDF that is missing right
// now beside its same-stem .tex: a failed compile removes the PDF, and the author must
// still be able to save and compile the source.
std::optional<std::filesystem::path> project_pdf_arg(const state::Json& args);
// A JSON string argument, or `fallback` for anything else.
std::string text_arg(const state::Json& args, std::string_view key, std::string fallback = {});
// A JSON integer in the signed 64-bit range, else `fallback` (12.0 is not an integer).
std::int64_t int64_arg(const state::Json& args, std::string_view key, std::int64_t fallback);
// Unless the argument is exactly the JSON value false.
bool unless_false(const state::Json& args, std::string_view key);

}  // namespace latex

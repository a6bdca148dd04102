// A fixed one-page PDF that shows a title and how to build the real one: what a cloned
// project opens until it is compiled, and the self-test's test documents.
#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace files {

// The title as the PDF shows it: printable ASCII without "(", ")" and "\", at most 64
// characters, "Cloned LaTeX Project" when nothing but blanks is left.
std::string placeholder_title(std::string_view title);
// The whole file for a title (filtered as above).
std::string placeholder_pdf_bytes(std::string_view title);
// Writes it over `path` directly, creating missing parent folders.
state::ErrorText write_minimal_placeholder_pdf(const std::filesystem::path& path, std::string_view title);

}  // namespace files

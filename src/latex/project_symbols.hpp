// The project's \label keys and bibliography keys for the editor's completion.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace latex {

struct ProjectSymbols {
  std::vector<std::string> labels;    // unique, byte order, at most 600
  std::vector<std::string> bib_keys;  // unique, byte order, at most 600
};

ProjectSymbols collect_project_symbols(const std::filesystem::path& root);

// The scanners of one file's text, in the order keys appear.
std::vector<std::string> scan_labels(std::string_view tex);
std::vector<std::string> scan_bib_keys(std::string_view bib);

}  // namespace latex

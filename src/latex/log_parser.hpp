// Condenses the TeX programs' output and log into errors and warnings with file and line.
#pragma once

#include "core/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace latex {

inline constexpr size_t kMaxDiagnostics = 40;

struct Diagnostic {
  std::string file;
  long long line = 0;  // 0 when unknown
  std::string message;
  std::string severity;  // "error" or "warning"
  state::Json to_json() const;
};

struct ParsedLog {
  std::vector<Diagnostic> errors;    // at most kMaxDiagnostics
  std::vector<Diagnostic> warnings;  // at most kMaxDiagnostics
};

// `text` is the programs' output and log as bytes: lines TeX wrapped at column 79 are
// joined before they are decoded, invalid UTF-8 then becoming U+FFFD.
ParsedLog parse_latex_log(std::string_view text, std::string_view main_rel);

// What an engine run's output asks for before the document is final.
struct TexRequests {
  bool rerun = false;   // "Rerun to get ...", "Label(s) may have changed", "Please rerun LaTeX"
  bool biber = false;   // biblatex: "Please (re)run Biber on the file"
  bool bibtex = false;  // biblatex: "Please (re)run BibTeX on the file(s)"
};
TexRequests tex_requests(std::string_view output);

}  // namespace latex

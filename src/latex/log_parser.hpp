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

ParsedLog parse_latex_log(std::string_view text, std::string_view main_rel);

}  // namespace latex

// The TeX log parser on arbitrary bytes: never crashes, keeps its limits, files each
// diagnostic under its own severity, and every diagnostic it gives is valid UTF-8 that the
// page's JSON can carry.
#include "core/text.hpp"
#include "fuzz_files.hpp"
#include "latex/log_parser.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first line names the main file, as the compile passes it (a project path, always
  // UTF-8: it came in as a JSON string); the rest is the log.
  size_t cut = bytes.find('\n');
  std::string_view main_rel = cut == std::string_view::npos ? std::string_view("main.tex") : bytes.substr(0, cut);
  if (!state::is_valid_utf8(main_rel)) main_rel = "main.tex";
  std::string_view log = cut == std::string_view::npos ? bytes : bytes.substr(cut + 1);
  latex::ParsedLog parsed = latex::parse_latex_log(log, main_rel);
  CHECK(parsed.errors.size() <= latex::kMaxDiagnostics && parsed.warnings.size() <= latex::kMaxDiagnostics);
  for (const auto* list : {&parsed.errors, &parsed.warnings}) {
    const char* severity = list == &parsed.errors ? "error" : "warning";
    for (const latex::Diagnostic& d : *list) {
      CHECK(d.line >= 0 && d.severity == severity);
      (void)d.to_json().dump();  // throws on invalid UTF-8, which libFuzzer reports
    }
  }
  return 0;
}

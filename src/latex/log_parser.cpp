#include "latex/log_parser.hpp"

#include "core/text.hpp"
#include "latex/project.hpp"

#include <charconv>
#include <set>
#include <tuple>
#include <unordered_set>

namespace latex {

state::Json Diagnostic::to_json() const {
  return state::Json{{"file", file}, {"line", line}, {"message", message}, {"severity", severity}};
}

namespace {

// Leading ASCII digits as a number; nothing when there are none or they overflow.
std::optional<long long> leading_number(std::string_view digits) {
  size_t n = 0;
  while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  long long v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + n, v);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

bool ends_with_text_ext(std::string_view file) {
  std::string lower = state::ascii_lower(file);
  for (auto ext : TEXT_EXTS)
    if (state::ends_with(lower, ext)) return true;
  return false;
}

struct FileLineError {
  std::string file;
  long long line;
  std::string message;
};

std::optional<FileLineError> file_line_error(const std::string& text, std::string_view main_rel) {
  size_t sep = text.find(": ");
  if (sep == std::string::npos) return std::nullopt;
  size_t colon = text.rfind(':', sep == 0 ? 0 : sep - 1);
  if (colon == std::string::npos || colon >= sep) return std::nullopt;
  std::string_view digits(text.data() + colon + 1, sep - colon - 1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::string file = text.substr(0, colon);
  if (!ends_with_text_ext(file)) return std::nullopt;
  for (char& c : file)
    if (c == '\\') c = '/';
  file = state::trim_unicode(file);
  while (state::starts_with(file, "./")) file.erase(0, 2);
  if (file.empty()) file = std::string(main_rel);
  return FileLineError{file, leading_number(digits).value_or(0), state::trim_unicode(text.substr(sep + 2))};
}

}  // namespace

ParsedLog parse_latex_log(std::string_view text, std::string_view main_rel) {
  ParsedLog out;
  std::set<std::tuple<std::string, long long, std::string>> seen_errors;
  std::unordered_set<std::string> seen_warnings;
  auto add_error = [&](std::string file, long long line, std::string message) {
    if (!seen_errors.emplace(file, line, message).second) return;
    out.errors.push_back(Diagnostic{std::move(file), line, std::move(message), "error"});
  };

  std::vector<std::string_view> lines = state::split_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = state::trim_unicode(lines[i]);
    if (line.empty()) continue;
    if (line.front() == '!') {
      long long number = 0;
      for (size_t j = i + 1; j < lines.size() && j <= i + 6; ++j) {
        std::string_view next = lines[j];
        size_t k = next.find_first_not_of(" \t\f\v");
        if (k == std::string_view::npos || next.substr(k, 2) != "l.") continue;
        if (auto n = leading_number(next.substr(k + 2))) {
          number = *n;
          break;
        }
      }
      size_t body = line.find_first_not_of('!');
      add_error(std::string(main_rel), number, body == std::string::npos ? "" : state::trim_unicode(line.substr(body)));
      continue;
    }
    if (auto e = file_line_error(line, main_rel)) {
      add_error(std::move(e->file), e->line, std::move(e->message));
      continue;
    }
    if (line.find("Warning:") != std::string::npos &&
        (state::starts_with(line, "LaTeX") || state::starts_with(line, "Package ") ||
         state::starts_with(line, "Class "))) {
      if (seen_warnings.insert(line).second) out.warnings.push_back(Diagnostic{std::string(main_rel), 0, line, "warning"});
    }
  }
  if (out.errors.size() > kMaxDiagnostics) out.errors.resize(kMaxDiagnostics);
  if (out.warnings.size() > kMaxDiagnostics) out.warnings.resize(kMaxDiagnostics);
  return out;
}

}  // namespace latex

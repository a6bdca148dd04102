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

// TeX breaks every terminal and log line after this many columns (max_print_line).
constexpr size_t kTexLineWidth = 79;
// How far below an error its "l.N" context may lie: a long, wrapped message and its help
// text come first. The search also ends at the next error.
constexpr size_t kErrorContextLines = 40;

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

// The byte length of the UTF-8 character a lead byte starts; 1 for anything else.
size_t lead_length(unsigned char c) { return c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1; }

// A line TeX filled to the last column continues on the next one. pdfTeX counts bytes and
// may cut a character in two; XeTeX counts characters; LuaTeX counts bytes but breaks
// before a character that would reach the last column.
bool continues_on(std::string_view line, std::string_view next) {
  if (line.size() == kTexLineWidth || state::utf8_length(line) == kTexLineWidth) return true;
  if (next.empty() || line.size() > kTexLineWidth) return false;
  size_t lead = lead_length(static_cast<unsigned char>(next.front()));
  return lead > 1 && line.size() + lead >= kTexLineWidth;
}

// Joined before decoding, so a character pdfTeX cut at the break comes out whole.
std::vector<std::string> join_wrapped_lines(std::string_view bytes) {
  std::vector<std::string_view> physical = state::split_lines(bytes);
  std::vector<std::string> out;
  for (size_t i = 0; i < physical.size(); ++i) {
    std::string line(physical[i]);
    while (i + 1 < physical.size() && continues_on(physical[i], physical[i + 1])) line += physical[++i];
    out.push_back(state::utf8_lossy(line));
  }
  return out;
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

bool starts_error(const std::string& line, std::string_view main_rel) {
  std::string text = state::trim_unicode(line);
  return (!text.empty() && text.front() == '!') || file_line_error(text, main_rel).has_value();
}

// The lines that belong to the error on line `at`: up to the next error, at most
// kErrorContextLines of them.
std::vector<std::string_view> error_context(const std::vector<std::string>& lines, size_t at, std::string_view main_rel) {
  std::vector<std::string_view> out;
  for (size_t j = at + 1; j < lines.size() && j <= at + kErrorContextLines; ++j) {
    if (starts_error(lines[j], main_rel)) break;
    out.push_back(lines[j]);
  }
  return out;
}

// The number of the first "l.N" context line; a number that overflows does not count.
std::optional<long long> context_line_number(const std::vector<std::string_view>& context) {
  for (std::string_view next : context) {
    size_t k = next.find_first_not_of(" \t\f\v");
    if (k == std::string_view::npos || next.substr(k, 2) != "l.") continue;
    if (auto n = leading_number(next.substr(k + 2))) return n;
  }
  return std::nullopt;
}

bool is_cs_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '@'; }

// TeX shows where it stopped by ending the first context line right after the token it
// could not expand: "l.7 Some \undefinedmacro" names \undefinedmacro.
std::optional<std::string> undefined_macro(const std::vector<std::string_view>& context) {
  for (std::string_view raw : context) {
    std::string line = state::trim_unicode(raw);
    if (line.empty()) continue;
    size_t end = line.size(), start = end;
    while (start > 0 && is_cs_letter(line[start - 1])) --start;
    if (start < end && start > 0 && line[start - 1] == '\\') return line.substr(start - 1);
    if (end >= 2 && line[end - 2] == '\\' && !is_cs_letter(line[end - 1])) return line.substr(end - 2);
    return std::nullopt;
  }
  return std::nullopt;
}

constexpr std::string_view kUndefinedCs = "Undefined control sequence.";

std::string with_macro_name(std::string message, const std::vector<std::string_view>& context) {
  if (message != kUndefinedCs) return message;
  if (auto name = undefined_macro(context)) return "Undefined control sequence: " + *name;
  return message;
}

// "(hyperref)   removing `math shift' on input line 5.": a package, class or font warning
// goes on under its name in parentheses.
bool is_warning_continuation(std::string_view raw) {
  std::string line = state::trim_unicode(raw);
  if (line.size() < 3 || line.front() != '(') return false;
  size_t close = line.find(')');
  if (close == std::string::npos || close < 2 || close + 1 >= line.size()) return false;
  for (size_t k = 1; k < close; ++k) {
    char c = line[k];
    if (!(is_cs_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  }
  return line[close + 1] == ' ' || line[close + 1] == '\t';
}

// The number after the last "on input line " of the warning and its continuation lines.
long long warning_input_line(const std::vector<std::string>& lines, size_t at) {
  constexpr std::string_view kMarker = "on input line ";
  long long found = 0;
  for (size_t j = at; j < lines.size() && (j == at || is_warning_continuation(lines[j])); ++j) {
    std::string_view line = lines[j];
    for (size_t p = line.find(kMarker); p != std::string_view::npos; p = line.find(kMarker, p + 1))
      if (auto n = leading_number(line.substr(p + kMarker.size()))) found = *n;
  }
  return found;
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

  const std::vector<std::string> lines = join_wrapped_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = state::trim_unicode(lines[i]);
    if (line.empty()) continue;
    if (line.front() == '!') {
      auto context = error_context(lines, i, main_rel);
      size_t body = line.find_first_not_of('!');
      std::string message = body == std::string::npos ? "" : state::trim_unicode(line.substr(body));
      add_error(std::string(main_rel), context_line_number(context).value_or(0),
                with_macro_name(std::move(message), context));
      continue;
    }
    if (auto e = file_line_error(line, main_rel)) {
      if (e->message == kUndefinedCs) e->message = with_macro_name(std::move(e->message), error_context(lines, i, main_rel));
      add_error(std::move(e->file), e->line, std::move(e->message));
      continue;
    }
    if (line.find("Warning:") != std::string::npos &&
        (state::starts_with(line, "LaTeX") || state::starts_with(line, "Package ") ||
         state::starts_with(line, "Class "))) {
      if (seen_warnings.insert(line).second)
        out.warnings.push_back(Diagnostic{std::string(main_rel), warning_input_line(lines, i), line, "warning"});
    }
  }
  if (out.errors.size() > kMaxDiagnostics) out.errors.resize(kMaxDiagnostics);
  if (out.warnings.size() > kMaxDiagnostics) out.warnings.resize(kMaxDiagnostics);
  return out;
}

}  // namespace latex

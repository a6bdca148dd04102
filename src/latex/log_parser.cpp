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

struct FileLineError {
  std::string file;
  long long line;
  std::string message;
};

std::optional<FileLineError> file_line_error(std::string_view text, std::string_view main_rel) {
  size_t sep = text.find(": ");
  if (sep == std::string::npos) return std::nullopt;
  size_t colon = text.rfind(':', sep == 0 ? 0 : sep - 1);
  if (colon == std::string::npos || colon >= sep) return std::nullopt;
  std::string_view digits(text.data() + colon + 1, sep - colon - 1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::string file(text.substr(0, colon));
  if (!ends_with_text_ext(file)) return std::nullopt;
  for (char& c : file)
    if (c == '\\') c = '/';
  file = state::trim_unicode(file);
  while (state::starts_with(file, "./")) file.erase(0, 2);
  if (file.empty()) file = std::string(main_rel);
  return FileLineError{std::move(file), leading_number(digits).value_or(0), state::trim_unicode(text.substr(sep + 2))};
}

// The byte length of the UTF-8 character a lead byte starts; 1 for anything else.
size_t lead_length(unsigned char c) { return c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// TeX's own error line: "! " and a message, or an engine's "!pdfTeX error: ...". Other
// lines that begin with "!" (LaTeX 2.09's "!!WARNING!!" banner, makeindex's "!! Input
// index error") are not TeX errors.
bool is_bang_error(std::string_view text) {
  if (text.size() < 3 || text[0] != '!') return false;
  if (text[1] == ' ') return text.find_first_not_of(" \t", 1) != std::string_view::npos;
  size_t k = 1;
  while (k < text.size() && is_ascii_letter(text[k])) ++k;
  return k > 1 && text.substr(k, 7) == " error:";
}

// The paths TeX names in a file-line error: "./a.tex", "../a.tex", "/usr/...", "C:/...".
// The rest of a long path that TeX wrapped starts otherwise.
bool starts_like_a_path(std::string_view text) {
  if (state::starts_with(text, "./") || state::starts_with(text, ".\\") || state::starts_with(text, "../") ||
      state::starts_with(text, "/"))
    return true;
  return text.size() > 2 && is_ascii_letter(text[0]) && text[1] == ':' && (text[2] == '/' || text[2] == '\\');
}

// "(hyperref)   removing ..." or "(Font)  using ...": a package's, class's or LaTeX's
// message goes on under its name in parentheses; the name when the line is one.
std::optional<std::string_view> continuation_name(std::string_view text) {
  if (text.size() < 3 || text.front() != '(') return std::nullopt;
  size_t close = text.find(')');
  if (close == std::string_view::npos || close < 2 || close + 1 >= text.size()) return std::nullopt;
  if (text[close + 1] != ' ' && text[close + 1] != '\t') return std::nullopt;
  std::string_view name = text.substr(1, close - 1);
  if (name.find_first_of(" \t()") != std::string_view::npos) return std::nullopt;
  return name;
}

// A line that begins a message of its own is never the rest of a line TeX wrapped, even
// after a line that happens to fill the last column (TeX's memory statistics do).
bool starts_new_message(std::string_view raw) {
  std::string text = state::trim_unicode(raw);
  if (is_bang_error(text)) return true;
  if (starts_like_a_path(text) && file_line_error(text, "")) return true;
  if (state::starts_with(text, "Overfull \\") || state::starts_with(text, "Underfull \\")) return true;
  if (state::starts_with(text, "LaTeX ") || state::starts_with(text, "Package ") || state::starts_with(text, "Class "))
    return text.find(" Warning") != std::string::npos || text.find(" Error") != std::string::npos ||
           text.find(" Info") != std::string::npos;
  // "(./chapter.tex", "(/usr/share/...": TeX opening a file.
  if (state::starts_with(text, "(./") || state::starts_with(text, "(/") || state::starts_with(text, "(../")) return true;
  // A message's further line pads its "(name)" with spaces; "(TFM) file" is prose.
  auto name = continuation_name(text);
  return name && text.size() > name->size() + 3 && text[name->size() + 3] == ' ';
}

// A line TeX filled to the last column continues on the next one, unless that one begins a
// message. pdfTeX counts bytes and may cut a character in two; XeTeX counts characters;
// LuaTeX counts bytes but breaks before a character that would reach the last column.
bool continues_on(std::string_view line, std::string_view next) {
  bool full = line.size() == kTexLineWidth || state::utf8_length(line) == kTexLineWidth;
  if (!full) {
    if (next.empty() || line.size() > kTexLineWidth) return false;
    size_t lead = lead_length(static_cast<unsigned char>(next.front()));
    if (lead == 1 || line.size() + lead < kTexLineWidth) return false;
  }
  return !starts_new_message(next);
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

bool starts_error(const std::string& line, std::string_view main_rel) {
  std::string text = state::trim_unicode(line);
  return is_bang_error(text) || file_line_error(text, main_rel).has_value();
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

// The name a warning's further lines carry in parentheses: "Package hyperref Warning:"
// goes on under "(hyperref)", "LaTeX Font Warning:" under "(Font)". LaTeX's own warnings
// go on under spaces only, which the log cannot tell from other text.
std::string warning_name(std::string_view line) {
  size_t end = line.find(" Warning:");
  if (end == std::string_view::npos) return "";
  for (std::string_view prefix : {"Package ", "Class ", "LaTeX "})
    if (state::starts_with(line, prefix) && end > prefix.size()) return std::string(line.substr(prefix.size(), end - prefix.size()));
  return "";
}

struct Warning {
  std::string message;  // its lines joined, each further one without its "(name)"
  long long line = 0;   // after the last "on input line "
  size_t last = 0;      // the index of its last line
};

Warning read_warning(const std::vector<std::string>& lines, size_t at) {
  Warning w{state::trim_unicode(lines[at]), 0, at};
  std::string name = warning_name(w.message);
  while (!name.empty() && w.last + 1 < lines.size()) {
    std::string next = state::trim_unicode(lines[w.last + 1]);
    auto cont = continuation_name(next);
    if (!cont || *cont != name) break;
    std::string rest = state::trim_unicode(std::string_view(next).substr(name.size() + 2));
    if (!rest.empty()) w.message += " " + rest;
    ++w.last;
  }
  constexpr std::string_view kMarker = "on input line ";
  for (size_t p = w.message.find(kMarker); p != std::string::npos; p = w.message.find(kMarker, p + 1))
    if (auto n = leading_number(std::string_view(w.message).substr(p + kMarker.size()))) w.line = *n;
  return w;
}

bool is_warning(const std::string& text) {
  return text.find("Warning:") != std::string::npos &&
         (state::starts_with(text, "LaTeX") || state::starts_with(text, "Package ") || state::starts_with(text, "Class "));
}

bool is_emergency_stop(const std::string& text, std::string_view main_rel) {
  if (auto e = file_line_error(text, main_rel)) return e->message == "Emergency stop.";
  return is_bang_error(text) && state::trim_unicode(std::string_view(text).substr(1)) == "Emergency stop.";
}

// A "! LaTeX Error: File `x' not found." in a nonstop run has no "l.N" of its own: TeX
// asks for another name, cannot read one and stops, and the stop that follows names the
// input and the line.
std::optional<std::pair<std::string, long long>> place_of_following_stop(const std::vector<std::string>& lines,
                                                                        size_t stop, std::string_view main_rel) {
  if (stop >= lines.size()) return std::nullopt;
  std::string text = state::trim_unicode(lines[stop]);
  if (!is_emergency_stop(text, main_rel)) return std::nullopt;
  auto own_line = context_line_number(error_context(lines, stop, main_rel));
  if (auto e = file_line_error(text, main_rel)) return std::make_pair(e->file, own_line.value_or(e->line));
  if (!own_line) return std::nullopt;
  return std::make_pair(std::string(main_rel), *own_line);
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
    if (is_bang_error(line)) {
      auto context = error_context(lines, i, main_rel);
      std::string message = state::trim_unicode(std::string_view(line).substr(line.find_first_not_of('!')));
      std::string file(main_rel);
      long long number = 0;
      if (auto n = context_line_number(context)) {
        number = *n;
      } else if (context.size() < kErrorContextLines) {
        if (auto stop = place_of_following_stop(lines, i + context.size() + 1, main_rel)) std::tie(file, number) = *stop;
      }
      add_error(std::move(file), number, with_macro_name(std::move(message), context));
      continue;
    }
    if (auto e = file_line_error(line, main_rel)) {
      if (e->message == kUndefinedCs) e->message = with_macro_name(std::move(e->message), error_context(lines, i, main_rel));
      add_error(std::move(e->file), e->line, std::move(e->message));
      continue;
    }
    if (is_warning(line)) {
      Warning w = read_warning(lines, i);
      if (seen_warnings.insert(w.message).second)
        out.warnings.push_back(Diagnostic{std::string(main_rel), w.line, std::move(w.message), "warning"});
      i = w.last;
    }
  }
  if (out.errors.size() > kMaxDiagnostics) out.errors.resize(kMaxDiagnostics);
  if (out.warnings.size() > kMaxDiagnostics) out.warnings.resize(kMaxDiagnostics);
  return out;
}

TexRequests tex_requests(std::string_view output) {
  // Phrases of LaTeX, hyperref and rerunfilecheck, longtable and biblatex; "and rerun LaTeX
  // afterwards" at the end of biblatex's request for biber is no request of its own.
  static constexpr std::string_view kRerun[] = {"Rerun to get", "Label(s) may have changed", "Please rerun LaTeX",
                                                "Rerun LaTeX."};
  TexRequests asks;
  for (const std::string& line : join_wrapped_lines(output)) {
    for (auto phrase : kRerun)
      if (line.find(phrase) != std::string::npos) asks.rerun = true;
    if (line.find("Please (re)run Biber") != std::string::npos) asks.biber = true;
    if (line.find("Please (re)run BibTeX") != std::string::npos) asks.bibtex = true;
  }
  return asks;
}

}  // namespace latex

// Which engine a compile uses: the request, a magic comment, or the packages the file loads.
#include "latex/compile.hpp"

#include "core/text.hpp"

#include <array>
#include <sstream>
#include <vector>

namespace latex {

namespace {

constexpr std::array<std::string_view, 4> kEngines = {"pdflatex", "xelatex", "lualatex", "latexmk"};

bool is_engine(std::string_view name) {
  for (auto e : kEngines)
    if (e == name) return true;
  return false;
}

std::string_view ltrim_ws(std::string_view s) {
  size_t k = 0;
  while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\f' || s[k] == '\v' || s[k] == '\r')) ++k;
  return s.substr(k);
}

// "% !TEX program = xelatex" and its spellings; nothing when the line does not decide.
std::optional<std::string> magic_engine(std::string_view line) {
  line = ltrim_ws(line);
  if (line.empty() || line.front() != '%') return std::nullopt;
  std::string rest = state::ascii_lower(ltrim_ws(line.substr(1)));
  if (!state::starts_with(rest, "!tex")) return std::nullopt;
  size_t eq = rest.find('=');
  if (eq == std::string::npos) return std::nullopt;
  std::istringstream words(rest.substr(eq + 1));
  std::string first;
  words >> first;
  if (is_engine(first)) return first;
  return std::nullopt;
}

// The text TeX reads: a "%" that no backslash escapes ends its line's text.
std::string without_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_comment = false;
  size_t backslashes = 0;
  for (char c : text) {
    if (c == '\n') {
      in_comment = false;
      backslashes = 0;
      out += c;
      continue;
    }
    if (in_comment) continue;
    if (c == '%' && backslashes % 2 == 0) {
      in_comment = true;
      continue;
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
    out += c;
  }
  return out;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '@'; }

size_t skip_space(std::string_view s, size_t k) {
  while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\n' || s[k] == '\r')) ++k;
  return k;
}

// The names in the braces after `command` wherever it occurs ("\usepackage[opts]{a, b}"
// gives a and b), options skipped.
std::vector<std::string> command_arguments(std::string_view text, std::string_view command) {
  std::vector<std::string> names;
  for (size_t at = text.find(command); at != std::string_view::npos; at = text.find(command, at + 1)) {
    size_t k = at + command.size();
    if (k < text.size() && is_letter(text[k])) continue;  // \usepackagefoo is another macro
    k = skip_space(text, k);
    if (k < text.size() && text[k] == '[') {
      size_t close = text.find(']', k);
      if (close == std::string_view::npos) continue;
      k = skip_space(text, close + 1);
    }
    if (k >= text.size() || text[k] != '{') continue;
    size_t close = text.find('}', k);
    if (close == std::string_view::npos) continue;
    std::string_view list = text.substr(k + 1, close - k - 1);
    for (size_t start = 0; start <= list.size();) {
      size_t comma = list.find(',', start);
      std::string name = state::trim_unicode(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (!name.empty()) names.push_back(std::move(name));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return names;
}

// XeLaTeX for the packages and classes that need it, counted only where the file loads
// them: a package named in prose or in a comment does not count.
bool loads_xetex_only_packages(std::string_view main_text) {
  const std::string text = without_comments(main_text);
  for (auto command : {"\\usepackage", "\\RequirePackage"})
    for (const auto& name : command_arguments(text, command))
      if (name == "xeCJK" || name == "ctex" || name == "fontspec") return true;
  for (const auto& name : command_arguments(text, "\\documentclass"))
    if (state::starts_with(name, "ctex")) return true;
  return false;
}

}  // namespace

std::string choose_engine(std::string_view requested, std::string_view main_text) {
  std::string asked = state::ascii_lower(state::trim_unicode(requested));
  if (is_engine(asked)) return asked;

  size_t start = 0;
  for (int n = 0; n < 35 && start <= main_text.size(); ++n) {
    size_t nl = main_text.find('\n', start);
    std::string_view line = main_text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto e = magic_engine(line)) return *e;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return loads_xetex_only_packages(main_text) ? "xelatex" : "pdflatex";
}

}  // namespace latex

// Which engine a compile uses: the request, a magic comment, or the packages the file loads.
#include "latex/compile.hpp"

#include "core/text.hpp"

#include <array>
#include <sstream>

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

  auto has = [&](std::string_view s) { return main_text.find(s) != std::string_view::npos; };
  if (has("{xeCJK}") || has("{ctex}") || has("{fontspec}") || has("\\documentclass{ctex")) return "xelatex";
  if (has("\\usepackage[") && (has("xeCJK") || has("ctex") || has("fontspec"))) return "xelatex";
  return "pdflatex";
}

}  // namespace latex

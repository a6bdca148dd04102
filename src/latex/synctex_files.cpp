#include "latex/synctex_files.hpp"

#include "core/paths.hpp"
#include "core/text.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace latex {

namespace fs = std::filesystem;

namespace {

// The value of the first "key:" line whose rest parses whole as a number.
std::optional<double> block_value(const std::vector<std::string_view>& lines, std::string_view key) {
  for (auto raw : lines) {
    std::string line = state::trim_unicode(raw);
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ':') continue;
    std::string rest = state::trim_unicode(std::string_view(line).substr(key.size() + 1));
    double v = 0;
    const char* first = rest.data();
    if (!rest.empty() && rest[0] == '+') ++first;  // from_chars takes no leading plus
    auto [ptr, ec] = std::from_chars(first, rest.data() + rest.size(), v);
    if (ec == std::errc() && ptr == rest.data() + rest.size() && !rest.empty()) return v;
  }
  return std::nullopt;
}

state::Json number_or_null(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? state::Json(*v) : state::Json(nullptr);
}

std::int64_t page_number(double v) {
  if (std::isnan(v)) return 1;
  double r = std::round(v);  // halves away from zero
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  auto page = r <= -9.2233720368547758e18 ? std::numeric_limits<std::int64_t>::min() : static_cast<std::int64_t>(r);
  return std::max<std::int64_t>(page, 1);
}

// "+12" and "-3" read; anything else, empty or overflowing, is 1. Never below 1.
std::int64_t line_number(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 1;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc()) return 1;
  return negative ? 1 : std::max<std::int64_t>(v, 1);
}

}  // namespace

std::optional<fs::path> synctex_file_beside(const fs::path& pdf) {
  fs::path canon = state::canonical_path(pdf);
  for (const char* ext : {".synctex.gz", ".synctex"}) {
    fs::path candidate = canon;
    candidate.replace_extension(ext);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> read_synctex_preamble(const fs::path& pdf) {
  std::vector<std::string> lines;
  auto file = synctex_file_beside(pdf);
  if (!file) return lines;
  // gzopen reads a plain file transparently, so one reader serves both forms.
  gzFile gz = gzopen(file->c_str(), "rb");
  if (!gz) return lines;
  std::string line;
  char buf[8192];
  while (true) {
    char* got = gzgets(gz, buf, sizeof buf);
    if (!got) break;
    line += buf;
    if (line.empty() || line.back() != '\n') {
      if (!gzeof(gz)) continue;  // a line longer than the buffer
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (state::starts_with(line, "{1")) break;
    lines.push_back(std::move(line));
    line.clear();
  }
  gzclose(gz);
  return lines;
}

std::string synctex_result_block(std::string_view output) {
  constexpr std::string_view kBegin = "SyncTeX result begin", kEnd = "SyncTeX result end";
  size_t begin = output.find(kBegin);
  if (begin == std::string_view::npos) return {};
  std::string_view rest = output.substr(begin + kBegin.size());
  return std::string(rest.substr(0, rest.find(kEnd)));
}

std::optional<state::Json> read_synctex_view_answer(std::string_view output) {
  std::string block = synctex_result_block(output);
  auto lines = state::split_lines(block);
  auto page = block_value(lines, "Page");
  if (!page) return std::nullopt;
  return state::Json{{"found", true},
                     {"page", page_number(*page)},
                     {"x", number_or_null(block_value(lines, "x"))},
                     {"y", number_or_null(block_value(lines, "y"))},
                     {"h", number_or_null(block_value(lines, "h"))},
                     {"v", number_or_null(block_value(lines, "v"))},
                     {"width", number_or_null(block_value(lines, "W"))},
                     {"height", number_or_null(block_value(lines, "H"))}};
}

std::optional<SynctexEditAnswer> read_synctex_edit_answer(std::string_view output) {
  std::string input;
  std::optional<std::int64_t> line;
  const std::string block = synctex_result_block(output);  // the lines below point into it
  for (auto raw : state::split_lines(block)) {
    std::string l = state::trim_unicode(raw);
    if (state::starts_with(l, "Input:")) input = state::trim_unicode(std::string_view(l).substr(6));
    else if (state::starts_with(l, "Line:")) line = line_number(state::trim_unicode(std::string_view(l).substr(5)));
  }
  if (input.empty() || !line) return std::nullopt;
  return SynctexEditAnswer{std::move(input), *line};
}

std::string collapse_white_space(std::string_view text) {
  std::string out, word;
  size_t i = 0;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    std::string_view ch = text.substr(i, std::min(len, text.size() - i));
    // A character that trims away entirely is white space.
    if (state::trim_unicode(ch).empty()) flush();
    else word += ch;
    i += ch.size();
  }
  flush();
  return out;
}

}  // namespace latex

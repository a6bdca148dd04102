/*
 * Ties SyncTeX data on disk and scanner results to the values the rest of the program uses. One
 * part finds the SyncTeX file belonging to a PDF and reads its opening lines through zlib. The
 * other part converts boxes, spots, coordinates and integers by printing or narrowing them the way
 * a command-line run would. The functions share no state, so the only order is that the preamble
 * reader first asks for the file's location.
 */
#include "latex/synctex_files.hpp"

#include "core/paths.hpp"
#include "core/text.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace latex {

namespace fs = std::filesystem;

namespace {

// "%f" and back: what a reader of `synctex view`'s answer sees of a float.
state::Json printed_number(float v) {
  // JSON has no infinity or NaN, so such a value becomes null.
  if (!std::isfinite(v)) return nullptr;
  // The largest float has 39 digits before the point; with a sign, the point and six decimals that
  // makes 47 characters, so 64 suffice.
  char buf[64];
  auto printed = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 6);
  double back = 0;
  std::from_chars(buf, printed.ptr, back);
  return back;
}

}  // namespace

std::optional<fs::path> synctex_file_beside(const fs::path& pdf) {
  fs::path canon = state::canonical_path(pdf);
  for (const char* ext : {".synctex.gz", ".synctex"}) {
    fs::path candidate = canon;
    // Only the last extension is replaced: paper.v2.pdf leads to paper.v2.synctex.gz.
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
    // gzgets returns at most 8191 characters a call and keeps the newline, so a line of 20000
    // bytes is gathered from three pieces before it is stored.
    line += buf;
    if (line.empty() || line.back() != '\n') {
      if (!gzeof(gz)) continue;  // a line longer than the buffer
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (state::starts_with(line, "{1")) break;
    lines.push_back(std::move(line));
    // A moved-from string has an unspecified value; clearing it makes the next line start empty.
    line.clear();
  }
  gzclose(gz);
  return lines;
}

state::Json synctex_view_answer(const SynctexBox& box) {
  return state::Json{{"found", true},
                     {"page", std::max<std::int64_t>(box.page, 1)},
                     {"x", printed_number(box.x)},
                     {"y", printed_number(box.y)},
                     {"h", printed_number(box.h)},
                     {"v", printed_number(box.v)},
                     {"width", printed_number(box.width)},
                     {"height", printed_number(box.height)}};
}

std::optional<SynctexEditAnswer> synctex_edit_answer(const SynctexSpot& spot) {
  // Repairing the bytes comes first, so that trimming works on valid UTF-8.
  std::string input = state::trim_unicode(state::utf8_lossy(spot.input));
  if (input.empty()) return std::nullopt;
  return SynctexEditAnswer{std::move(input), std::max<std::int64_t>(spot.line, 1)};
}

// For example 72.456 is printed as 72.46 and read back before it is narrowed to float.
float synctex_spot_coordinate(double v) {
  // Wide enough for any double in fixed notation.
  char buf[400];
  auto printed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  double back = v;
  if (printed.ec == std::errc()) std::from_chars(buf, printed.ptr, back);
  return static_cast<float>(back);
}

// 4294967297 becomes 1, and 2147483648 becomes -2147483648, so callers that need a lower bound
// must clamp again.
int synctex_int_argument(std::int64_t v) {
  // strtol reads the whole 64 bits; the program keeps the low 32 of them.
  return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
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
    // The lead byte gives the character's length; the minimum below keeps a sequence cut off at
    // the end of the text within bounds.
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    std::string_view ch = text.substr(i, std::min(len, text.size() - i));
    // A character that trims away entirely is white space.
    if (state::trim_unicode(ch).empty()) flush();
    else word += ch;
    i += ch.size();
  }
  // The last word has no white space after it to trigger the flush.
  flush();
  return out;
}

}  // namespace latex

#include "latex/synctex_files.hpp"

#include "core/paths.hpp"
#include "core/text.hpp"

#include <zlib.h>

namespace latex {

namespace fs = std::filesystem;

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

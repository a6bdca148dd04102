/*
 * Gathers completion keys by walking the project once and scanning its .tex and .bib files as
 * plain text. collect_project_symbols filters the visited files by type, count and size, hands
 * their text to a scanner and puts the keys in sets, which drop duplicates and sort by byte. The
 * scanners look for fixed markers and leave it to clean_key to decide what is usable.
 */
#include "latex/project_symbols.hpp"

#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "latex/project_walk.hpp"

#include <set>
#include <system_error>

namespace latex {

namespace {

constexpr size_t kMaxTexFiles = 60, kMaxBibFiles = 30, kMaxKeys = 600;
constexpr std::uintmax_t kMaxTexBytes = 1u << 20, kMaxBibBytes = 2u << 20;

// A usable key: not empty once trimmed and without white space inside.
std::optional<std::string> clean_key(std::string_view raw) {
  std::string key = state::trim_unicode(raw);
  if (key.empty()) return std::nullopt;
  // A character that trims away is Unicode white space, which no key may hold.
  size_t i = 0;
  // The lead byte tells how long a UTF-8 character is: 0xC2 means two bytes, 0xE2 three. Stepping
  // by whole characters lets trim_unicode recognise white space wider than one byte, such as
  // U+00A0.
  while (i < key.size()) {
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    std::string_view ch(key.data() + i, std::min(len, key.size() - i));
    if (state::trim_unicode(ch).empty()) return std::nullopt;
    i += len;
  }
  return key;
}

std::vector<std::string> sorted_capped(const std::set<std::string>& keys) {
  std::vector<std::string> out(keys.begin(), keys.end());
  // The set is already in order, so the cap keeps the first keys by byte order, whichever files
  // they came from.
  if (out.size() > kMaxKeys) out.resize(kMaxKeys);
  return out;
}

}  // namespace

std::vector<std::string> scan_labels(std::string_view tex) {
  std::vector<std::string> keys;
  constexpr std::string_view kOpen = "\\label{";
  size_t pos = 0;
  while ((pos = tex.find(kOpen, pos)) != std::string_view::npos) {
    size_t start = pos + kOpen.size();
    size_t close = tex.find('}', start);
    if (close == std::string_view::npos) break;
    if (auto key = clean_key(tex.substr(start, close - start))) keys.push_back(*key);
    // Resumes just after the opening brace, not the closing one: in "\label{a \label{b}" the first
    // key is refused for its space, and b is still found.
    pos = start;
  }
  return keys;
}

std::vector<std::string> scan_bib_keys(std::string_view bib) {
  std::vector<std::string> keys;
  for (std::string_view line : state::split_lines(bib)) {
    std::string trimmed = state::trim_unicode(line);  // the end is trimmed too; it never reaches the key
    if (!trimmed.empty() && trimmed.front() == '@') {
      // In "@book{tex90, title" the key is tex90, between the brace and the next comma. An entry
      // without that comma on the same line gives no key.
      size_t brace = trimmed.find('{');
      size_t comma = brace == std::string::npos ? std::string::npos : trimmed.find(',', brace);
      if (comma != std::string::npos)
        if (auto key = clean_key(std::string_view(trimmed).substr(brace + 1, comma - brace - 1))) keys.push_back(*key);
    }
  }
  return keys;
}

ProjectSymbols collect_project_symbols(const std::filesystem::path& root) {
  std::set<std::string> labels, bib_keys;
  size_t tex_taken = 0, bib_taken = 0;
  walk_project(root, [&](const WalkEntry& e) {
    if (!e.is_regular_file()) return;
    std::string ext = e.ext_lower();
    if (ext != ".tex" && ext != ".bib") return;  // only what is read is measured
    std::error_code ec;
    auto size = std::filesystem::file_size(e.path, ec);
    if (ec) return;
    if (ext == ".tex" && tex_taken < kMaxTexFiles && size <= kMaxTexBytes) {
      // Counted before the read, so a file that cannot be read still uses up a place.
      ++tex_taken;
      if (auto text = state::read_text_file(e.path))
        for (auto& k : scan_labels(*text)) labels.insert(std::move(k));
    } else if (ext == ".bib" && bib_taken < kMaxBibFiles && size <= kMaxBibBytes) {
      ++bib_taken;
      if (auto text = state::read_text_file(e.path))
        for (auto& k : scan_bib_keys(*text)) bib_keys.insert(std::move(k));
    }
  });
  return ProjectSymbols{sorted_capped(labels), sorted_capped(bib_keys)};
}

}  // namespace latex

#include "styles/managed_block.hpp"

#include "core/text.hpp"
#include "styles/text_edges.hpp"

#include <vector>

namespace styles {
namespace {

struct LineSpan {
  size_t begin;  // the line's first byte
  size_t end;    // its line feed, or the text's end
};

// The first line at or after `from` that holds `marker` alone (blanks and a carriage
// return around it allowed): a marker quoted inside a sentence is the user's text.
std::optional<LineSpan> marker_line(std::string_view text, std::string_view marker, size_t from) {
  for (size_t at = text.find(marker, from); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    size_t begin = text.rfind('\n', at);
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    if (state::trim_ascii(line) == marker) return LineSpan{begin, end};
  }
  return std::nullopt;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string escape_block_markers(std::string text) {
  // "&lt;" reads as "<" where the file is shown as Markdown, but no longer as a marker.
  for (std::string_view marker : {kBlockStart, kBlockEnd})
    replace_all(text, marker, "&lt;" + std::string(marker.substr(1)));
  return text;
}

std::string upsert_managed_style_block(std::string_view text, std::optional<std::string_view> block) {
  std::optional<std::string> body;
  if (block) {
    std::string trimmed = escape_block_markers(state::trim_unicode(*block));
    if (!trimmed.empty()) body = std::move(trimmed);
  }
  std::string managed;
  if (body) managed = std::string(kBlockStart) + "\n" + *body + "\n" + std::string(kBlockEnd);

  auto start = marker_line(text, kBlockStart, 0);
  auto end = start ? marker_line(text, kBlockEnd, start->end) : std::nullopt;
  if (!end) {
    if (!body) return std::string(text);
    std::string trimmed = state::trim_unicode(text);
    return trimmed.empty() ? managed + "\n" : trimmed + "\n\n" + managed + "\n";
  }

  std::vector<std::string> parts;
  if (std::string before = trim_end(text.substr(0, start->begin)); !before.empty()) parts.push_back(std::move(before));
  if (body) parts.push_back(managed);
  if (std::string after = state::trim_unicode(text.substr(end->end)); !after.empty()) parts.push_back(std::move(after));
  if (parts.empty()) return {};
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += "\n\n";
    out += p;
  }
  return out + "\n";
}

bool has_managed_block(std::string_view text) {
  auto start = marker_line(text, kBlockStart, 0);
  return start && marker_line(text, kBlockEnd, start->end);
}

}  // namespace styles

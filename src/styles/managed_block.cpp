#include "styles/managed_block.hpp"

#include "core/text.hpp"
#include "styles/text_edges.hpp"

#include <vector>

namespace styles {

std::string upsert_managed_style_block(std::string_view text, std::optional<std::string_view> block) {
  std::optional<std::string> body;
  if (block) {
    std::string trimmed = state::trim_unicode(*block);
    if (!trimmed.empty()) body = std::move(trimmed);
  }
  std::string managed;
  if (body) managed = std::string(kBlockStart) + "\n" + *body + "\n" + std::string(kBlockEnd);

  size_t start = text.find(kBlockStart);
  size_t end = start == std::string_view::npos ? start : text.find(kBlockEnd, start);
  if (end == std::string_view::npos) {
    if (!body) return std::string(text);
    std::string trimmed = state::trim_unicode(text);
    return trimmed.empty() ? managed + "\n" : trimmed + "\n\n" + managed + "\n";
  }

  std::vector<std::string> parts;
  if (std::string before = trim_end(text.substr(0, start)); !before.empty()) parts.push_back(std::move(before));
  if (body) parts.push_back(managed);
  if (std::string after = state::trim_unicode(text.substr(end + kBlockEnd.size())); !after.empty())
    parts.push_back(std::move(after));
  if (parts.empty()) return {};
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += "\n\n";
    out += p;
  }
  return out + "\n";
}

}  // namespace styles

/*
 * Collects trimmed excerpts of the active styles in active order, each cut to what is left of the
 * shared budget, and stops at the first style that finds too little left.
 */
#include "styles/active_sections.hpp"

#include "core/documents.hpp"
#include "core/text.hpp"
#include "styles/library.hpp"

namespace styles {

std::vector<StyleSection> active_style_sections(const std::filesystem::path& data_dir, const state::Json& index) {
  std::vector<StyleSection> sections;
  size_t used = 0;
  for (const std::string& id : active_style_ids(index)) {
    auto text = state::read_text_file(style_md_path(data_dir, id));
    if (!text) continue;
    std::string trimmed = state::trim_unicode(*text);
    if (trimmed.empty()) continue;
    // Compared before subtracting, as `used` can exceed the budget and size_t would wrap; with
    // 23900 used, 100 remain and the loop ends.
    size_t remaining = used >= kStyleBudgetBytes ? 0 : kStyleBudgetBytes - used;
    if (remaining < kMinStyleRemainder) break;
    std::string excerpt = state::utf8_prefix(trimmed, remaining);
    used += excerpt.size();
    sections.push_back({id, style_display_name(index, id), std::move(excerpt)});
  }
  return sections;
}

}  // namespace styles

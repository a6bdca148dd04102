/*
 * Loads the styles index, turns it into the active sections and joins their names, ids and
 * excerpts into one framed prompt text.
 */
#include "styles/prompt_block.hpp"

#include "styles/active_sections.hpp"
#include "styles/library.hpp"

namespace styles {

std::string build_active_styles_prompt_block(const std::filesystem::path& data_dir) {
  std::vector<StyleSection> sections = active_style_sections(data_dir, load_styles_index(data_dir));
  if (sections.empty()) return {};
  std::string out = "=== ACTIVE AUTHOR WRITING STYLE GUIDELINES (FOLLOW WHEN WRITING OR REVISING PROSE/LATEX) ===\n";
  for (size_t i = 0; i < sections.size(); ++i) {
    // The header already ends in a newline, so only later sections need the blank line before
    // them.
    if (i) out += "\n\n";
    out += "--- Writing Style Profile: " + sections[i].name + " (" + sections[i].id + ".md) ---\n" + sections[i].excerpt;
  }
  return out + "\n=== END OF WRITING STYLE GUIDELINES ===";
}

}  // namespace styles

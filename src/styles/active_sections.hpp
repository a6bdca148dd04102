// The active styles' texts, in active order, cut to one shared budget: what both the chat
// prompt's block and the agents' instruction files carry.
#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace styles {

struct StyleSection {
  std::string id;
  std::string name;
  std::string excerpt;  // a prefix of the style's trimmed text
};

// 24000 bytes of excerpts in all; a style is left out (and every later one) once fewer
// than 200 remain. The cut counts characters while the budget counts bytes, so a style of
// wide characters can take the total past the budget, after which nothing more is added.
inline constexpr size_t kStyleBudgetBytes = 24000;
inline constexpr size_t kMinStyleRemainder = 200;

// From a loaded index: unreadable and blank style files are skipped without using budget.
std::vector<StyleSection> active_style_sections(const std::filesystem::path& data_dir, const state::Json& index);

}  // namespace styles

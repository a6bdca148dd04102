// The block of active styles that the sync keeps inside an agent's rule file, between two
// marker lines, leaving the user's own text around it alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace styles {

inline constexpr std::string_view kBlockStart = "<!-- TWV-WRITING-STYLES:START -->";
inline constexpr std::string_view kBlockEnd = "<!-- TWV-WRITING-STYLES:END -->";

// With a block (not blank): the text with its managed block replaced, or with one added
// after it. Without one: the text with its managed block taken out. The text around a
// block is joined with one empty line and the result ends in one newline; a text without
// both markers is returned unchanged when nothing is to be added.
std::string upsert_managed_style_block(std::string_view text, std::optional<std::string_view> block);

}  // namespace styles

// The block of active styles that the sync keeps inside an agent's rule file, between two
// marker lines, leaving the user's own text around it alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace styles {

inline constexpr std::string_view kBlockStart = "<!-- TWV-WRITING-STYLES:START -->";
inline constexpr std::string_view kBlockEnd = "<!-- TWV-WRITING-STYLES:END -->";

// The managed block is found by its exact marker lines: a line holding the start marker
// alone, then the first line after it holding the end marker alone (blanks and a carriage
// return around a marker are allowed). A marker quoted inside a line is the user's text.
//
// With a block (not blank): the text with its managed block replaced, or with one added
// after it. Without one: the text with its managed block taken out. The text around a
// block is joined with one empty line and the result ends in one newline; a text without
// both marker lines is returned unchanged when nothing is to be added. The block's own
// markers are escaped first (escape_block_markers), so a style's text can never end the
// block early or start another: what the sync writes it finds and removes again whole.
std::string upsert_managed_style_block(std::string_view text, std::optional<std::string_view> block);

// True when the text holds a managed block (both marker lines).
bool has_managed_block(std::string_view text);

// Every marker in `text` with its "<" written "&lt;": shown the same as Markdown, never
// read as a marker.
std::string escape_block_markers(std::string text);

}  // namespace styles

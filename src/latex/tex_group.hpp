// The balanced group of TeX text that opens at a position ("{title}", "[short]"), as the
// readers of headings, contents lines and bibliography items take their arguments.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace latex {

// The text between text[at] (`open`) and the `close` that ends it, braces inside nested and
// "\x" pairs passed over; nothing when text[at] is not `open` or the group does not close.
std::optional<std::string_view> tex_group_at(std::string_view text, size_t at, char open, char close);

}  // namespace latex

/*
 * Scans forward once with a brace counter: in "[a{]}b]" the "]" inside the braces is passed over,
 * and the view returned is "a{]}b".
 */
#include "latex/tex_group.hpp"

namespace latex {

std::optional<std::string_view> tex_group_at(std::string_view text, size_t at, char open, char close) {
  if (at >= text.size() || text[at] != open) return std::nullopt;
  int braces = 0;
  for (size_t i = at + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      ++i;
    } else if (c == close && braces == 0) {
      return text.substr(at + 1, i - at - 1);
    } else if (c == '{') {
      ++braces;
    } else if (c == '}') {
      // Reached at zero only when `close` is not "}": "[a}" gives nothing.
      if (braces-- == 0) return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace latex

#include "cli_providers/ansi.hpp"

namespace cli_providers {

// Byte-wise is exact for UTF-8: every character that matters here is ASCII, and no byte
// of a multi-byte sequence is in the ASCII range.
std::string strip_ansi_codes(std::string_view text) {
  constexpr char kEsc = '\x1b', kBell = '\x07';
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r') {
      ++i;
    } else if (c == kEsc && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
      if (i < text.size()) ++i;  // the final byte
    } else if (c == kEsc && i + 1 < text.size() && text[i + 1] == ']') {
      i += 2;
      while (i < text.size()) {
        if (text[i] == kBell) {
          ++i;
          break;
        }
        if (text[i] == kEsc && i + 1 < text.size()) {
          // ESC "\" ends the command; after any other ESC the next byte belongs to it.
          if (text[i + 1] == '\\') {
            i += 2;
            break;
          }
          ++i;
          continue;
        }
        ++i;
      }
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace cli_providers

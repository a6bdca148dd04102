/*
 * Builds a glob in which each ASCII letter of an extension becomes a two-letter set.
 */
#include "platform/dialog_patterns.hpp"

namespace platform {

std::string any_case_extension_glob(std::string_view extension) {
  std::string out = "*.";
  for (char c : extension) {
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    // Digits, dots and UTF-8 bytes have no other case here, so "mp3" gives "*.[mM][pP]3".
    if (lower != upper) {
      out += '[';
      out += lower;
      out += upper;
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A glob character in an extension is meant literally.
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace platform

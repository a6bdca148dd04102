#include "platform/unicode_case.hpp"

#include <glib.h>

namespace platform {

std::string unicode_upper(std::string_view utf8) {
  if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) return std::string(utf8);
  // GLib's mapping departs from Unicode's default only for the Turkic "i" and, for
  // Lithuanian, a combining dot: ASCII goes its own way, so no locale reaches the result.
  std::string out;
  size_t start = 0;
  auto flush = [&](size_t end) {
    if (end <= start) return;
    gchar* upper = g_utf8_strup(utf8.data() + start, static_cast<gssize>(end - start));
    out += upper;
    g_free(upper);
  };
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x80) continue;
    flush(i);
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
    start = i + 1;
  }
  flush(utf8.size());
  return out;
}

}  // namespace platform

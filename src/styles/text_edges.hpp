// Trimming one end of a text, with the white space rule of state::trim_unicode.
#pragma once

#include "core/text.hpp"

#include <string>
#include <string_view>

namespace styles {

// A guard character on the other end keeps trim_unicode from touching that end.
inline std::string trim_start(std::string_view text) {
  std::string guarded(text);
  guarded.push_back('x');
  guarded = state::trim_unicode(guarded);
  guarded.pop_back();
  return guarded;
}

inline std::string trim_end(std::string_view text) {
  std::string guarded(1, 'x');
  guarded.append(text);
  return state::trim_unicode(guarded).substr(1);
}

}  // namespace styles

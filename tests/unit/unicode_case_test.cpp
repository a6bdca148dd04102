#include "platform/unicode_case.hpp"

#include <gtest/gtest.h>

TEST(UnicodeUpper, FullMapping) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plus", "PLUS"},
      {"ß", "SS"},                       // one letter, two in upper case
      {"straße", "STRASSE"},
      {"ﬁrm", "FIRM"},                   // a ligature splits
      {"ǆ", "Ǆ"},                        // upper case, not title case (ǅ)
      {"ΐ", "\xCE\x99\xCC\x88\xCC\x81"},  // three code points
      {"équipe", "ÉQUIPE"},
      {"中文", "中文"},
      {"", ""},
      {"\xFF\xFEx", "\xFF\xFEx"},  // not UTF-8: as it came
  };
  for (const auto& c : cases) EXPECT_EQ(platform::unicode_upper(c.in), c.out) << c.in;
}

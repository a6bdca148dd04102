/*
 * Checks how a version text becomes three numbers: it is split at dots and dashes, pieces that are
 * not numbers are passed over, and zeros fill the places left.
 */
#include "files/update_check.hpp"

#include <gtest/gtest.h>

namespace {

// In "2.0.0-beta.3" the 3 is the fourth number and is dropped. A blank inside counts against a
// piece, so "1.2 .3" loses "2 " and gives 1, 3, 0.
TEST(ParseSemverTuple, KeepsTheFirstThreeNumericPieces) {
  struct Case {
    const char* text;
    files::SemverTuple want;
  } cases[] = {
      {"2.0.0", {2, 0, 0}},
      {"v2.1", {2, 1, 0}},
      {"2.0.0-beta.3", {2, 0, 0}},
      {"release-3.1", {3, 1, 0}},
      {"2.x.5", {2, 5, 0}},
      {"+3.1.4", {3, 1, 4}},
      {"", {0, 0, 0}},
      {"  1.2.3  ", {1, 2, 3}},
      {"vV1.2", {1, 2, 0}},
      {"Vv1.2", {2, 0, 0}},  // "v1" holds a letter: passed over
      {"vvv4", {4, 0, 0}},
      {"1..2", {1, 2, 0}},
      {"1.+.2", {1, 2, 0}},
      {"1.-2.3", {1, 2, 3}},  // "-" splits, so "-2" is the empty piece and "2"
      {"18446744073709551615.1", {18446744073709551615ull, 1, 0}},
      {"18446744073709551616.1.2", {1, 2, 0}},  // 2^64 does not fit
      {"1.2.3.4", {1, 2, 3}},
      {"1.2 .3", {1, 3, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(files::parse_semver_tuple(c.text), c.want) << '"' << c.text << '"';
}

}  // namespace

// The answers made of the SyncTeX library's results, as the synctex program prints them and
// its reader took them back, and the spot as the program reads its argument.
#include "latex/synctex_files.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

using state::Json;

TEST(SynctexViewAnswer, SixDecimalsPrintedAndReadBack) {
  latex::SynctexBox box;
  // Pages count from 0 in the box and from 1 in the answer.
  box.page = 0;
  box.x = 0.1f;  // 0.100000001490116 as a float: printed 0.100000
  box.y = 72.123456789f;
  // NaN and infinity have no JSON number, so both become null.
  box.h = std::numeric_limits<float>::quiet_NaN();
  box.v = std::numeric_limits<float>::infinity();
  box.width = -0.0000004f;
  box.height = 3.4e38f;
  Json a = latex::synctex_view_answer(box);
  EXPECT_EQ(a["found"], true);
  EXPECT_EQ(a["page"], 1);
  EXPECT_EQ(a["x"].get<double>(), 0.1);
  EXPECT_EQ(a["y"].get<double>(), 72.123459);
  EXPECT_TRUE(a["h"].is_null());
  EXPECT_TRUE(a["v"].is_null());
  EXPECT_EQ(a["width"].get<double>(), 0.0);
  // -0.0 equals 0.0, so the comparison above cannot see the sign that "-0.000000" keeps when read
  // back; signbit can.
  EXPECT_TRUE(std::signbit(a["width"].get<double>())) << "-0.000000";
  EXPECT_EQ(a["height"].get<double>(), 339999995214436424907732413799364296704.0);
}

// Blanks around the path are trimmed, but "/./" inside it stays. A byte that is not UTF-8 becomes
// U+FFFD, and a line below 1 becomes 1. A path of blanks alone gives no answer.
TEST(SynctexEditAnswer, TrimmedValidTextAndALineOfAtLeastOne) {
  auto a = latex::synctex_edit_answer({" /p/./main.tex\t", -4});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->input, "/p/./main.tex");
  EXPECT_EQ(a->line, 1);
  EXPECT_EQ(latex::synctex_edit_answer({"/p/\xFF.tex", 12})->input, "/p/\xEF\xBF\xBD.tex");
  EXPECT_EQ(latex::synctex_edit_answer({"/p/a.tex", 0})->line, 1);
  EXPECT_FALSE(latex::synctex_edit_answer({" \t ", 3}));
}

TEST(SynctexArguments, AsTheProgramReadsItsDecimalText) {
  // "%.2f", then strtod into a float.
  EXPECT_EQ(latex::synctex_spot_coordinate(144.505), 144.5f) << "144.505 is 144.50499... as a double";
  EXPECT_EQ(latex::synctex_spot_coordinate(72.004999), 72.0f);
  EXPECT_EQ(latex::synctex_spot_coordinate(-0.006), -0.01f);
  // The printed number is too large for a float and reads back as infinity.
  EXPECT_EQ(latex::synctex_spot_coordinate(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(latex::synctex_int_argument(12), 12);
  // The low 32 bits are kept and read as signed: 2^32 + 3 leaves 3, 2^31 becomes INT_MIN, and the
  // largest 64-bit value leaves all ones, which is -1.
  EXPECT_EQ(latex::synctex_int_argument((std::int64_t{1} << 32) + 3), 3);
  EXPECT_EQ(latex::synctex_int_argument(std::int64_t{1} << 31), INT_MIN);
  EXPECT_EQ(latex::synctex_int_argument(std::numeric_limits<std::int64_t>::max()), -1);
}

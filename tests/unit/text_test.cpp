/*
 * Checks the text helpers of the core on raw byte strings: UTF-8 validity, repair and counting,
 * trimming and joining by white space, ASCII case and affixes, plain ids, and line splitting. The
 * tests share no state and can run in any order. Non-ASCII input is largely written as byte
 * escapes, so a row shows exactly which bytes a helper gets and must return.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

// The repair puts one U+FFFD (EF BF BD) in place of each bad byte, not one for the whole sequence:
// the three bytes of the lone surrogate give three. The literal "a\xff" is split from "b" because
// a hex escape would otherwise take the b as a further digit.
TEST(Utf8, ValidityAndLossyRepair) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true, "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"a\xff"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong "/"
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a lone surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xE4\xB8", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // cut short
      {std::string("\0", 1), true, std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state::is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(state::utf8_lossy(c.bytes), c.lossy) << c.bytes;
    // The same inside long ASCII text, at every place in and across the blocks the check
    // steps by, and after a valid sequence in the same block.
    for (size_t at = 0; at < 40; ++at) {
      // Forty starting places cover every offset within a block of up to 40 bytes, and the letters
      // after it make sure the sequence is not at the end of the text.
      std::string padded = std::string(at, 'a') + c.bytes + std::string(40, 'z');
      EXPECT_EQ(state::is_valid_utf8(padded), c.valid) << c.bytes << " at " << at;
      // C3 A9 is a valid two-byte character. A check that skipped the rest of a block after it
      // would miss the bad bytes that follow.
      std::string after_valid = std::string(at, 'a') + "\xC3\xA9" + c.bytes + std::string(20, 'z');
      EXPECT_EQ(state::is_valid_utf8(after_valid), c.valid) << c.bytes << " after a valid one, at " << at;
    }
  }
}

// The Unicode form also removes the em space and the line separator, while the ASCII form leaves
// their bytes alone.
TEST(Trim, UnicodeAndAsciiWhiteSpace) {
  struct Case {
    std::string in, unicode, ascii;
  } cases[] = {
      {"  a b \t\r\n", "a b", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x", "\xC2\xA0x\xE3\x80\x80"},  // NBSP and the ideographic space
      {"\xE2\x80\x83\xE2\x80\xA8", "", "\xE2\x80\x83\xE2\x80\xA8"},
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // zero-width space is not white space
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state::trim_unicode(c.in), c.unicode) << c.in;
    EXPECT_EQ(state::trim_ascii(c.in), c.ascii) << c.in;
    // Blank follows the Unicode rule: the em space with the line separator is blank although
    // trim_ascii keeps its six bytes.
    EXPECT_EQ(state::is_blank(c.in), c.unicode.empty()) << c.in;
  }
}

// A run may mix kinds of white space and still gives one ASCII blank; runs at the ends give none.
TEST(JoinWords, RunsOfUnicodeWhiteSpaceBecomeOneBlank) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  two\t\n words  ", "two words"},
      {"a\xC2\xA0\xE3\x80\x80" "b   c", "a b c"},  // NBSP and the ideographic space
      {"\xE2\x80\x8B" "x y", "\xE2\x80\x8B" "x y"},   // zero-width space is part of a word
      {" \r\n ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(state::join_words(c.in), c.out) << c.in;
}

TEST(Utf8Prefix, CountsCharactersNotBytes) {
  // Characters of one, two, three, four and one bytes: 11 bytes but five characters, so a prefix
  // of 4 is 10 bytes long.
  std::string s = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";
  EXPECT_EQ(state::utf8_length(s), 5u);
  EXPECT_EQ(state::utf8_prefix(s, 0), "");
  EXPECT_EQ(state::utf8_prefix(s, 2), "a\xC3\xA9");
  EXPECT_EQ(state::utf8_prefix(s, 4), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  // A count past the end gives the whole text.
  EXPECT_EQ(state::utf8_prefix(s, 99), s);
}

TEST(AsciiRules, CaseAndAffixes) {
  // The bytes C3 84 are a capital letter outside ASCII and must stay as they are.
  EXPECT_EQ(state::ascii_lower("PDF.\xC3\x84Tex"), "pdf.\xC3\x84tex");
  EXPECT_TRUE(state::iequals_ascii("Main.TEX", "main.tex"));
  // Texts of different length are unequal even when one begins the other.
  EXPECT_FALSE(state::iequals_ascii("main.tex", "main.te"));
  EXPECT_TRUE(state::starts_with("file:///x", "file://"));
  EXPECT_FALSE(state::starts_with("file:", "file://"));
  EXPECT_TRUE(state::ends_with("a.pdf", ".pdf"));
  // An affix longer than the text is a plain no, and must not read outside the text.
  EXPECT_FALSE(state::ends_with("pdf", "a.pdf"));
}

// Dots and slashes are refused, so a plain id cannot be a path or "..". The NUL row needs its
// explicit length, or the string would end at "a" and pass.
TEST(PlainId, OnlyAsciiLettersDigitsDashAndUnderscoreWithinTheLimit) {
  struct Case {
    std::string id;
    bool plain;
  } cases[] = {
      {"snap_1766335118_3fa9c1", true}, {"A-z_09", true}, {std::string(80, 'x'), true},
      {"", false}, {std::string(81, 'x'), false}, {"..", false}, {"a/b", false}, {"a\\b", false},
      {"a.txt", false}, {"a b", false}, {std::string("a\0b", 3), false}, {"\xC3\xA9t\xC3\xA9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(state::is_plain_id(c.id), c.plain) << c.id;
  // The second argument replaces the default limit of 80 in both directions.
  EXPECT_TRUE(state::is_plain_id(std::string(128, 'x'), 128));
  EXPECT_FALSE(state::is_plain_id("abc", 2));
}

// There is one line more than there are breaks, so the empty text gives one empty line and two
// breaks give three.
TEST(SplitLines, EachLineWithoutItsCarriageReturnAndAnEmptyLastLineAfterABreak) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    V lines;
  } cases[] = {
      {"", V{""}},
      {"one", V{"one"}},
      {"a\nb", V{"a", "b"}},
      {"a\r\nb\r\n", V{"a", "b", ""}},
      {"\n\n", V{"", "", ""}},
      {"x\ry\n", V{"x\ry", ""}},  // a lone carriage return inside a line stays
  };
  // The lines are compared as views, which hold no text of their own; the literals in the table
  // outlive them.
  for (const auto& c : cases) EXPECT_EQ(state::split_lines(c.text), c.lines) << c.text;
}

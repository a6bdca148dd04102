/*
 * Checks the hash, identifier and Base64 helpers against known values, fixed text forms and round
 * trips.
 */
#include "core/ids.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

TEST(Sha16Hex, FirstEightBytesOfSha256) {
  EXPECT_EQ(state::sha16_hex(""), "e3b0c44298fc1c14");
  EXPECT_EQ(state::sha16_hex("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(state::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The explicit length keeps the leading zero byte, which would otherwise end the string at once.
  EXPECT_EQ(state::sha16_hex(std::string("\0\xff", 2)).size(), 16u);
}

TEST(RandomIds, HaveTheirFormAndDiffer) {
  // The fixed 4 marks a version 4 UUID, and the digit 8, 9, a or b carries its variant bits.
  std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::regex id("snap_[0-9]{10}_[0-9a-f]{6}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string u = state::uuid_v4();
    EXPECT_TRUE(std::regex_match(u, uuid)) << u;
    seen.insert(u);
    EXPECT_TRUE(std::regex_match(state::new_id("snap_"), id));
  }
  // A set drops duplicates, so a size of 200 means no UUID repeated.
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(state::uuid_hex_prefix(6).size(), 6u);
}

TEST(Base64, RoundTripsEveryPaddingLength) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state::base64_encode(c.bytes), c.text);
    EXPECT_EQ(state::base64_decode(c.text), c.bytes) << c.text;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(state::base64_decode(state::base64_encode(all)), all);
}

TEST(Base64, LongInputsRoundTripAcrossTheEncodersBufferAndAppend) {
  std::string bytes;
  for (int i = 0; i < 10000; ++i) bytes.push_back(static_cast<char>((i * 7919) & 0xff));
  // The lengths sit just below, on and just above 3072, and include all three remainders of
  // division by 3.
  for (size_t len : {3071u, 3072u, 3073u, 3074u, 6145u, 10000u}) {
    std::string part = bytes.substr(0, len);
    std::string out = "data:";
    state::base64_encode_append(out, part);
    EXPECT_EQ(out.substr(0, 5), "data:");
    // Every started group of three bytes gives four characters: 3073 bytes make 1025 groups, so
    // 4100 characters follow the five of the prefix.
    EXPECT_EQ(out.size(), 5 + (len + 2) / 3 * 4);
    EXPECT_EQ(state::base64_decode(out.substr(5)), part) << len;
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  // "Zh==" would give the same byte as "Zg==" but has a leftover bit set, so accepting it would
  // let two texts stand for one value. Missing padding, whitespace and the URL-safe alphabet are
  // refused too.
  for (std::string text : {"Zg", "Zg=", "Zm8", "Z===", "Zg==Zg==", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zm-_", "=Zm9"})
    EXPECT_EQ(state::base64_decode(text), std::nullopt) << text;
}

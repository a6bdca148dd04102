/*
 * Checks how the JSON helpers look up fields, write text and parse input. The lookup tests query
 * values by key, the dump tests compare the writers with literal bytes and with nlohmann's own
 * output, and the parse tests feed in raw text and check whether it is accepted. Texts in the
 * nesting test go through both parse_json_checked and parse_json, so the two have to agree on what
 * they accept. The tests share no state and can run in any order.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using state::Json;

TEST(JsonLookups, ValuesThatAreNotObjectsHaveNoKeys) {
  Json obj{{"s", "text"}, {"n", 2.5}, {"b", false}, {"z", nullptr}};
  // The array holds the very text that is looked up, so a lookup that searched elements instead of
  // keys would be caught here.
  for (const Json& v : {Json::array({"s"}), Json(3), Json(nullptr), Json("s"), Json(true)}) {
    EXPECT_EQ(state::json_get(v, "s"), nullptr) << v.dump();
    EXPECT_EQ(state::json_string(v, "s"), std::nullopt);
  }
  EXPECT_EQ(state::json_string(obj, "s"), "text");
  EXPECT_EQ(state::json_string(obj, "n"), std::nullopt);  // wrong type counts as missing
  EXPECT_EQ(state::json_number(obj, "n"), 2.5);
  EXPECT_EQ(state::json_number(obj, "b"), std::nullopt);
  EXPECT_EQ(state::json_bool(obj, "b"), false);
  EXPECT_EQ(state::json_bool(obj, "z"), std::nullopt);
  EXPECT_EQ(state::json_string_or(obj, "missing", "fallback"), "fallback");
  // A key that holds null is present: the pointer is set and leads to a null value, while a
  // missing key gives nullptr. The assertion stops the test before the next line would follow a
  // null pointer.
  ASSERT_NE(state::json_get(obj, "z"), nullptr);
  EXPECT_TRUE(state::json_get(obj, "z")->is_null());
}

TEST(JsonLookups, Int64OnlyForIntegersThatFit) {
  // The limits of int64_t are accepted and one past the upper limit is not. 3.0 and 1e3 are whole
  // numbers in value, but they parse as floating point and so count as missing, as does the quoted
  // "7".
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"7", 7},          {"-4", -4},    {"0", 0}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt}, {"3.0", std::nullopt}, {"1e3", std::nullopt}, {"\"7\"", std::nullopt},
      {"true", std::nullopt}, {"null", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(state::json_int64(Json{{"k", Json::parse(text)}}, "k"), expected) << text;
  EXPECT_EQ(state::json_int64(Json::object(), "k"), std::nullopt);
}

TEST(JsonDump, SortedKeysAndInvalidTextReplaced) {
  // Keys sort by byte: "B" (0x42) comes before "a" (0x61), and the two-byte key starting with 0xC3
  // comes last. The lone 0xFF is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD.
  Json v{{"b", 1}, {"a", Json::array()}, {"B", "\xff"}, {"\xC3\xA9", Json::object()}};
  EXPECT_EQ(state::dump_compact(v), "{\"B\":\"\xEF\xBF\xBD\",\"a\":[],\"b\":1,\"\xC3\xA9\":{}}");
  EXPECT_EQ(state::dump_pretty(Json{{"k", Json::array({1})}}), "{\n  \"k\": [\n    1\n  ]\n}");
}

// The pretty form is the stored one: it must stay nlohmann's own indented dump, byte for
// byte, whatever the values hold (escapes, UTF-8 good and bad, every kind of number).
TEST(JsonDump, PrettyFormIsNlohmannsIndentedDumpByteForByte) {
  // The text with a NUL inside is built with an explicit length, because construction from a bare
  // literal would stop at the NUL.
  const std::vector<std::string> texts = {
      "", "plain", "quote \" and back\\slash", std::string("nul \0 in", 7), "\b\f\n\r\t\x01\x1f\x7f",
      "caf\xC3\xA9 \xE2\x88\x80x \xF0\x9F\x98\x80", "bad \xff byte", "cut \xE2\x88", "overlong \xC0\xAF",
      "surrogate \xED\xA0\x80", "past max \xF4\x90\x80\x80", std::string(3000, 'a') + "\n" + std::string(70, '"'),
      // escapes at every place of a 16-byte block, beside multi-byte characters
      std::string(15, 'a') + "\x01" + std::string(16, 'b') + "\\" + std::string(31, 'c') + "\x1f\x20",
      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"\xE2\x88\x80\xE2\x88\x80\xE2\x88\x80\xE2\x88\x80\xE2\x88\x80\xE2\x88\x80\t"};
  // NaN and infinity have no JSON form and nlohmann writes them as null, so the pretty writer has
  // to do the same. 0.0 and -0.0 stand beside the integer 0 because their texts differ from it.
  const std::vector<Json> numbers = {0,      -1,    std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::uint64_t>::max(), 0.0, -0.0, 1.0, 0.1, 1e-7, 123456789.125,
                                     1766881234.4567, 1e21, -2.5e-300, 5e-324, std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  // The fixed seed gives the same sequence on every run, so the round number in a failure leads
  // back to the same tree.
  std::mt19937 random(7);
  // A tree of every value above, nested a few levels in objects and arrays, empty ones too.
  std::function<Json(int)> tree = [&](int depth) -> Json {
    // Past depth 3 only the first four cases can be drawn. They give scalars or empty containers,
    // which is what ends the recursion.
    switch (depth > 3 ? random() % 4 : random() % 6) {
      case 0: return texts[random() % texts.size()];
      case 1: return numbers[random() % numbers.size()];
      case 2: return random() % 2 ? Json(random() % 2 == 0) : Json(nullptr);
      case 3: return random() % 2 ? Json::array() : Json::object();
      case 4: {
        Json a = Json::array();
        // The loop runs from 0 to 3 down to 0, so it adds one to four children; empty arrays come
        // from case 3.
        for (int i = random() % 4; i >= 0; --i) a.push_back(tree(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        // The appended index is a single digit that differs on each pass, so two keys of one
        // object never collide even when the same text is drawn twice.
        for (int i = random() % 4; i >= 0; --i) o[texts[random() % texts.size()] + std::to_string(i)] = tree(depth + 1);
        return o;
      }
    }
  };
  for (int round = 0; round < 300; ++round) {
    Json v = tree(0);
    // The replace handler is needed on the reference side: with the default one, nlohmann throws
    // on the texts that are not valid UTF-8.
    ASSERT_EQ(state::dump_pretty(v), v.dump(2, ' ', false, Json::error_handler_t::replace)) << round;
  }
  for (const std::string& t : texts) EXPECT_EQ(state::dump_pretty(t), Json(t).dump(2, ' ', false, Json::error_handler_t::replace));
  for (const Json& n : numbers) EXPECT_EQ(state::dump_pretty(n), n.dump(2));
  // A binary value has no text form of ours: nlohmann writes it.
  Json binary{{"b", Json::binary({1, 2})}};
  EXPECT_EQ(state::dump_pretty(binary), binary.dump(2));
}

// A byte order mark is refused here although nlohmann's parser skips one by itself. 1e400 is
// well-formed JSON but lies beyond the largest double, so it is refused too.
TEST(ParseJson, StrictAboutEverythingAroundTheValue) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{}", true},        {" 1 ", true},       {"\"\xC3\xA9\"", true}, {"\xEF\xBB\xBF{}", false},
      {"{} x", false},     {"// c\n{}", false}, {"[1,]", false},        {"1e400", false},
      {"\"\xff\"", false}, {"", false},         {"nul", false},
  };
  for (const auto& c : cases) EXPECT_EQ(state::parse_json(c.text).has_value(), c.ok) << c.text;
}

namespace {

// nested_arrays(2, "7") gives "[[7]]".
std::string nested_arrays(int levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

}  // namespace

// The bound is inclusive: kMaxJsonDepth levels parse and one more is refused. An object is a level
// too, so one object around kMaxJsonDepth arrays is already over. The fixed cases also require the
// bound to be at least 100 and below 1,000.
TEST(ParseJson, NestingPastTheBoundIsRefusedBeforeAnyTreeIsBuilt) {
  struct Case {
    std::string name, text;
    std::string refusal;  // empty: parsed
  } cases[] = {
      {"100 levels", nested_arrays(100), ""},
      {"the bound itself", nested_arrays(state::kMaxJsonDepth), ""},
      {"one past the bound", nested_arrays(state::kMaxJsonDepth + 1), std::string(state::kJsonTooDeep)},
      {"1,000 levels", nested_arrays(1000), std::string(state::kJsonTooDeep)},
      {"100,000 levels", nested_arrays(100000), std::string(state::kJsonTooDeep)},
      {"objects count as arrays do", "{\"a\":" + nested_arrays(state::kMaxJsonDepth) + "}", std::string(state::kJsonTooDeep)},
      // Brackets inside texts are no nesting, escaped quotes included.
      {"brackets in a text", "[\"" + std::string(5000, '[') + "\\\"" + std::string(5000, '{') + "\"]", ""},
      // Deep and broken: refused for its depth, before the parser would walk it.
      {"deep and unclosed", std::string(100000, '['), std::string(state::kJsonTooDeep)},
      {"shallow and broken", "[[1]", std::string(state::kNotJson)},
  };
  for (const auto& c : cases) {
    auto parsed = state::parse_json_checked(c.text);
    EXPECT_EQ(parsed.has_value(), c.refusal.empty()) << c.name;
    if (!parsed) {
      EXPECT_EQ(parsed.error(), c.refusal) << c.name;
    }
    EXPECT_EQ(state::parse_json(c.text).has_value(), c.refusal.empty()) << c.name;
  }
  // What is accepted survives the recursive walks a tool's arguments go through.
  auto deepest = state::parse_json(nested_arrays(state::kMaxJsonDepth, "7"));
  ASSERT_TRUE(deepest);
  state::Json copy = *deepest;
  EXPECT_EQ(copy, *deepest);
  EXPECT_EQ(state::dump_compact(copy), nested_arrays(state::kMaxJsonDepth, "7"));
}

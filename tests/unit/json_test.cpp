#include "core/json.hpp"

#include <gtest/gtest.h>

using state::Json;

TEST(JsonLookups, ValuesThatAreNotObjectsHaveNoKeys) {
  Json obj{{"s", "text"}, {"n", 2.5}, {"b", false}, {"z", nullptr}};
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
  ASSERT_NE(state::json_get(obj, "z"), nullptr);
  EXPECT_TRUE(state::json_get(obj, "z")->is_null());
}

TEST(JsonDump, SortedKeysAndInvalidTextReplaced) {
  Json v{{"b", 1}, {"a", Json::array()}, {"B", "\xff"}, {"\xC3\xA9", Json::object()}};
  EXPECT_EQ(state::dump_compact(v), "{\"B\":\"\xEF\xBF\xBD\",\"a\":[],\"b\":1,\"\xC3\xA9\":{}}");
  EXPECT_EQ(state::dump_pretty(Json{{"k", Json::array({1})}}), "{\n  \"k\": [\n    1\n  ]\n}");
}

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

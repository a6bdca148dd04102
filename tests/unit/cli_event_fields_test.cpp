// The event-line field reader: it must read exactly what a parsed tree would give for the
// members it is asked for, and accept exactly the lines a tree parse accepts as objects.
#include "cli_providers/event_fields.hpp"

#include "core/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cp = cli_providers;
using state::Json;

namespace {

// What the tree parse accepts: state::parse_json of the line trimmed, when it is an object.
bool tree_accepts(std::string_view line) {
  // The whole line must be valid UTF-8 before it is trimmed or parsed, so a bad byte anywhere
  // refuses it.
  if (!state::is_valid_utf8(line)) return false;
  // JSON allows only four ASCII characters as white space. Trimming first is what lets a line
  // between an ideographic and a no-break space through.
  auto tree = state::parse_json(state::trim_unicode(line));
  return tree && tree->is_object();
}

}  // namespace

TEST(EventFields, ReadsEachMemberAsTheTreeHasIt) {
  const std::string line =
      R"({"type":"item.completed","n":-1.5e3,"ok":true,"no":false,"nil":null,)"
      R"("esc":"a\"b\\c\/d\n\t\u00e9\ud83d\ude00","ty\u0070ed":"escaped key",)"
      R"("item":{"type":"agent_message","text":"Hello","deep":{"x":[1,{"y":"z"}]}},)"
      R"("content":[{"type":"text","text":"one"},"skip",3,{"type":"tool_use","name":"Bash"}],)"
      R"("usage":{"input_tokens":10,"output_tokens":2}})";
  auto f = cp::EventFields::read(line);
  ASSERT_TRUE(f);
  // The parsed tree is the reference for the values compared below, so the reader and the parser
  // must agree on escapes and numbers.
  Json tree = Json::parse(line);

  EXPECT_EQ(f->text("type"), "item.completed");
  EXPECT_TRUE(f->text_is("type", "item.completed"));
  EXPECT_FALSE(f->text_is("type", "item"));
  EXPECT_EQ(f->text("esc"), tree["esc"].get<std::string>());
  EXPECT_EQ(f->text("typed"), "escaped key") << "a key written with an escape is found by its text";
  // The comparison is made on the decoded text: the escaped surrogate pair counts as one
  // character, not as its twelve written ones.
  EXPECT_TRUE(f->text_is("esc", tree["esc"].get<std::string>()));
  EXPECT_EQ(f->boolean("ok"), true);
  EXPECT_EQ(f->boolean("no"), false);
  EXPECT_TRUE(f->has("nil"));
  EXPECT_FALSE(f->has("absent"));

  // The wrong kind, or no such member, reads as nothing.
  for (const char* key : {"n", "ok", "nil", "item", "content", "absent"}) EXPECT_EQ(f->text(key), std::nullopt) << key;
  EXPECT_EQ(f->boolean("type"), std::nullopt);
  EXPECT_EQ(f->object("type"), std::nullopt);
  // An object is not taken for a list of one; objects() answers only for an array.
  EXPECT_TRUE(f->objects("item").empty());

  auto item = f->object("item");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->text("text"), "Hello");
  EXPECT_EQ(item->value("deep"), tree["item"]["deep"]);
  auto blocks = f->objects("content");
  // The array has four elements; the string and the number are passed over and the order is kept,
  // so the second block is the tool_use one.
  ASSERT_EQ(blocks.size(), 2u) << "only the objects of the array";
  EXPECT_EQ(blocks[0].text("text"), "one");
  EXPECT_EQ(blocks[1].text("name"), "Bash");

  // This covers the members with no check of their own, such as the number, the null and the
  // nested usage object.
  for (const auto& [key, value] : tree.items()) EXPECT_EQ(f->value(key), value) << key;
}

TEST(EventFields, ARepeatedKeyCountsByItsLastValueAsInATree) {
  for (const char* line : {R"({"type":"a","type":"b"})", R"({"type":"a","x":1,"t\u0079pe":"b"})",
                           R"({"item":{"type":"a"},"item":{"type":"b"}})"}) {
    auto f = cp::EventFields::read(line);
    ASSERT_TRUE(f) << line;
    Json tree = Json::parse(line);
    // The third line repeats a whole object. The later one replaces the earlier and is not merged
    // with it, so its inner type is "b".
    if (tree.contains("item")) {
      EXPECT_EQ(f->object("item")->text("type"), "b") << line;
    } else {
      EXPECT_EQ(f->text("type"), tree["type"].get<std::string>()) << line;
    }
  }
  // More members than are kept inline.
  std::string many = "{";
  // This writes k0 to k39, and the repeated k3 makes 41 members. The first k3 holds the number 3,
  // which text() would read as nothing, so getting "last" shows that the later value still wins in
  // a long object.
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  many += R"("k3":"last"})";
  auto f = cp::EventFields::read(many);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->text("k3"), "last");
  EXPECT_EQ(f->value("k39"), Json(39));
}

TEST(EventFields, AcceptsExactlyTheLinesATreeParseAcceptsAsObjects) {
  // The outer object counts as one level: 511 arrays inside it make 512, which is accepted, and
  // 512 arrays make 513, which is refused.
  std::string deep_ok = std::string(511, '[') + std::string(511, ']');
  std::string deep_bad = std::string(512, '[') + std::string(512, ']');
  const std::string cases[] = {
      // accepted
      "{}", " \t{ } \r", "\u3000{\"a\":1}\u00a0", R"({"a":[]})", R"({"a":{}})", R"({"a":0})", R"({"a":-0.0e-0})",
      R"({"a":"\u0000"})", R"({"a":"é中😀"})", "{\"a\":" + deep_ok + "}",
      // refused
      "", "   ", "[1]", "\"text\"", "42", "plain text", "{", "}", R"({"a"})", R"({"a":})", R"({"a":1,})",
      R"({,"a":1})", R"({"a":1 "b":2})", R"({a:1})", R"({'a':1})", R"({"a":01})", R"({"a":1.})", R"({"a":.5})",
      R"({"a":1e})", R"({"a":+1})", R"({"a":-})", R"({"a":tru})", R"({"a":nul})", R"({"a":True})",
      R"({"a":"\x"})", R"({"a":"\u12"})", R"({"a":"\ud800"})", R"({"a":"\udc00"})", R"({"a":"\ud800\u0041"})",
      R"({"a":"unterminated})", "{\"a\":\"raw\ttab\"}", "{\"a\":\"raw\nline\"}", R"({} {})", R"({"a":1} x)",
      "\xef\xbb\xbf{}", "{\"a\":\"\xff\"}", "{\"a\":" + deep_bad + "}", R"({"a":[1,2)", R"({"a":[1,,2]})",
      R"({"a":1]})", R"({"a":{"b":1})",
  };
  // The expected answer comes from tree_accepts and not from the two groups above, whose headings
  // only guide the reader. The message is cut at 80 bytes because the nested lines are over a
  // thousand long.
  for (const std::string& line : cases)
    EXPECT_EQ(cp::EventFields::read(line).has_value(), tree_accepts(line)) << "line: " << line.substr(0, 80);
}

// The event-line field reader: on a line that is JSON it must read exactly what a parsed
// tree gives for the members it is asked for; on one that is not, it gives what comes
// before the fault and never a text that is not valid JSON text.
#include "usage/event_fields.hpp"

#include "core/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using state::Json;

TEST(EventFields, ReadsEachMemberAsTheTreeHasIt) {
  const std::string line =
      R"({"type":"item.completed","n":-1.5e3,"ok":true,"no":false,"nil":null,)"
      R"("esc":"a\"b\\c\/d\n\t\u00e9\ud83d\ude00","ty\u0070ed":"escaped key",)"
      R"("item":{"type":"agent_message","text":"Hello","deep":{"x":[1,{"y":"z"}]}},)"
      R"("content":[{"type":"text","text":"one"},"skip",3,{"type":"tool_use","name":"Bash"}],)"
      R"("usage":{"input_tokens":10,"output_tokens":2}})";
  auto f = usage::EventFields::read(line);
  ASSERT_TRUE(f);
  Json tree = Json::parse(line);

  EXPECT_EQ(f->text("type"), "item.completed");
  EXPECT_TRUE(f->text_is("type", "item.completed"));
  EXPECT_FALSE(f->text_is("type", "item"));
  EXPECT_EQ(f->text("esc"), tree["esc"].get<std::string>());
  EXPECT_EQ(f->text("typed"), "escaped key") << "a key written with an escape is found by its text";
  EXPECT_TRUE(f->text_is("esc", tree["esc"].get<std::string>()));
  EXPECT_EQ(f->boolean("ok"), true);
  EXPECT_EQ(f->boolean("no"), false);
  EXPECT_TRUE(f->has("nil"));
  EXPECT_FALSE(f->has("absent"));

  // The wrong kind, or no such member, reads as nothing.
  for (const char* key : {"n", "ok", "nil", "item", "content", "absent"}) EXPECT_EQ(f->text(key), std::nullopt) << key;
  EXPECT_EQ(f->boolean("type"), std::nullopt);
  EXPECT_EQ(f->object("type"), std::nullopt);
  EXPECT_TRUE(f->objects("item").empty());

  auto item = f->object("item");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->text("text"), "Hello");
  EXPECT_EQ(item->value("deep"), tree["item"]["deep"]);
  auto blocks = f->objects("content");
  ASSERT_EQ(blocks.size(), 2u) << "only the objects of the array";
  EXPECT_EQ(blocks[0].text("text"), "one");
  EXPECT_EQ(blocks[1].text("name"), "Bash");

  for (const auto& [key, value] : tree.items()) EXPECT_EQ(f->value(key), value) << key;
}

TEST(EventFields, OfARepeatedKeyTheFirstCountsAndNothingPastItIsRead) {
  for (const char* line : {R"({"type":"a","type":"b"})", R"({"type":"a","x":1,"t\u0079pe":"b"})",
                           R"({"item":{"type":"a"},"item":{"type":"b"}})", R"({"type":"a", BROKEN)"}) {
    auto f = usage::EventFields::read(line);
    ASSERT_TRUE(f) << line;
    if (std::string_view(line).find("item") != std::string_view::npos)
      EXPECT_EQ(f->object("item")->text("type"), "a") << line;
    else
      EXPECT_EQ(f->text("type"), "a") << line;
  }
  // More members than are kept inline.
  std::string many = "{";
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  many += R"("k3":"later","last":"end"})";
  auto f = usage::EventFields::read(many);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->value("k3"), Json(3));
  EXPECT_EQ(f->value("k39"), Json(39));
  EXPECT_EQ(f->text("last"), "end");
  EXPECT_EQ(f->value("k0"), Json(0)) << "a member already passed is found again";
}

TEST(EventFields, ABrokenLineGivesWhatComesBeforeTheFaultAndNoBadText) {
  struct Case {
    std::string line;
    const char* key;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"a":"x","b":"y"})", "b", "y"},
      {"  \u3000{\"a\":\"x\"}", "a", "x"},
      {R"({"a":"x" "b":"y"})", "b", std::nullopt},   // no comma
      {R"({"a":"x",,"b":"y"})", "b", std::nullopt},
      {R"({"a":[1,{"c":"]"}],"b":"y"})", "b", "y"},   // brackets inside texts do not count
      {R"({"a":[1,2},"b":"y"})", "b", std::nullopt},  // a bracket that does not match
      {R"({"a":"unterminated,"b":"y"})", "b", std::nullopt},
      {"{\"a\":\"raw\ttab\",\"b\":\"y\"}", "a", std::nullopt},
      {"{\"a\":\"raw\ttab\",\"b\":\"y\"}", "b", std::nullopt},
      {R"({"a":"bad \x escape"})", "a", std::nullopt},
      {R"({"a":"\ud800 alone"})", "a", std::nullopt},
      {R"({"a":"\udc00"})", "a", std::nullopt},
      {R"({"a":"\ud83d\ude00"})", "a", "\U0001F600"},
      {"{\"a\":\"\xff\xfe\"}", "a", std::nullopt},  // not UTF-8
      {R"({"a":"x"} trailing words)", "a", "x"},
      {R"({"a":1,"b":"y")", "b", "y"},  // the end of the line before the closing brace
      {"[1]", "a", std::nullopt},
      {"plain text", "a", std::nullopt},
      {"", "a", std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = usage::EventFields::read(c.line);
    std::optional<std::string> got = f ? f->text(c.key) : std::nullopt;
    EXPECT_EQ(got, c.text) << c.line << " [" << c.key << "]";
    if (got) {
      EXPECT_TRUE(state::is_valid_utf8(*got)) << c.line;
    }
  }
  // A value built as a tree is checked whole, as the tree parse checks it.
  for (const char* line : {R"({"u":{"n":01}})", R"({"u":[1,]})", R"({"u":tru})", R"({"u":"\q"})"}) {
    auto f = usage::EventFields::read(line);
    ASSERT_TRUE(f) << line;
    EXPECT_EQ(f->value("u"), std::nullopt) << line;
  }
  std::string deep = std::string(600, '[') + std::string(600, ']');
  EXPECT_EQ(usage::EventFields::read("{\"u\":" + deep + ",\"b\":\"y\"}")->text("b"), std::nullopt)
      << "nesting past the tree's limit breaks the walk";
}

// A member passed over is skipped block by block: what ends a string or a container must be
// found wherever it falls in a block, and what only looks like it (inside a text, escaped)
// must not count.
TEST(EventFields, APassedValueEndsWhereTheTreeSaysWhereverItsBracketsFall) {
  struct Case {
    std::string skipped;  // the value of "skip", which comes before "type"
    bool valid;           // the line is JSON: "type" is then read as the tree reads it
  } cases[] = {
      {R"({"a":"}]\"{[","b":[1,{"c":"]\\"},"\\\\"],"d":{}})", true},
      {R"([[[["x"]]],{"y":{"z":["\"]"]}}])", true},
      {R"("a text with } and ] and \" and \\ inside")", true},
      {R"({"a":"x"})", true},
      {R"({"a":["x"}})", false},      // brackets that do not match
      {R"({"a":"x\"}})", false},      // the quote that would end the text is escaped
      {R"({"a":"x","b":{"c":1})", false},  // one bracket short: the walk runs off the line
  };
  for (const auto& c : cases)
    for (size_t pad = 0; pad < 40; ++pad) {
      // The padding moves every byte of the skipped value across the block edges.
      std::string line = "{\"pad\":\"" + std::string(pad, 'p') + "\",\"skip\":" + c.skipped + ",\"type\":\"x\"}";
      auto f = usage::EventFields::read(line);
      ASSERT_TRUE(f) << line;
      if (c.valid) {
        Json tree = Json::parse(line);
        EXPECT_EQ(f->text("type"), tree["type"].get<std::string>()) << line;
        EXPECT_EQ(f->value("skip"), tree["skip"]) << line;
      } else {
        EXPECT_EQ(f->text("type"), std::nullopt) << line;
      }
      EXPECT_EQ(f->text("pad"), std::string(pad, 'p')) << "what comes before the fault is kept: " << line;
    }
  // A line that ends inside the skipped value, at every length: no member past it, and the
  // one before it kept.
  const std::string whole = R"({"id":"item_1","item":{"text":"a \"quoted\" {x} [y]","n":[1,2,{"k":"v"}]},"type":"x"})";
  const size_t type_at = whole.find(",\"type\"");
  for (size_t cut = whole.find("\"item\""); cut < type_at; ++cut) {
    auto f = usage::EventFields::read(std::string_view(whole).substr(0, cut));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->text("type"), std::nullopt) << cut;
    EXPECT_EQ(f->text("id"), "item_1") << cut;
  }
}

// A usage object is read whole in one pass: its members as the tree has them, the last of a
// repeated key counting, and nothing when any part of it is not JSON.
TEST(EventFields, MembersAreTheTreesOrNothing) {
  for (const char* object :
       {R"({"a":1,"b":{"c":[1,"]"]},"a":2})", R"({"k\u0065y":3,"key":4})", R"({})", R"({"x":"\"}"})"}) {
    auto f = usage::EventFields::read(object);
    ASSERT_TRUE(f);
    auto members = f->members();
    ASSERT_TRUE(members) << object;
    Json tree = Json::parse(object);
    Json rebuilt = Json::object();
    for (const auto& [key, value] : members->list) rebuilt[std::string(key)] = Json::parse(value);
    EXPECT_EQ(rebuilt, tree) << object;
  }
  for (const char* broken : {R"({"a":1,"b":})", R"({"a":1,"b":2)", R"({"a":01})", R"({"a":1,})", R"({"\q":1})",
                             "{\"a\":\"\xff\"}"}) {
    auto f = usage::EventFields::read(broken);
    ASSERT_TRUE(f) << broken;
    EXPECT_EQ(f->members(), std::nullopt) << broken;
  }
}

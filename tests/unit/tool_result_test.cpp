/*
 * Checks the builders of a tool's reply: mcp_ok and mcp_err put a message in "content" beside the
 * structured value, the bare forms give the structured value alone, and "isError" is there, as
 * true, just on the error forms.
 */
#include "core/tool_result.hpp"

#include <gtest/gtest.h>

using state::Json;

// An empty message still gives a text item, so a reader can count on content[0].
TEST(McpOk, CarriesMessageAndResultWithoutIsError) {
  for (const char* message : {"", "Saved."}) {
    Json r = state::mcp_ok(message, Json{{"a", 1}});
    EXPECT_EQ(r, (Json{{"content", Json::array({Json{{"type", "text"}, {"text", message}}})},
                       {"structuredContent", Json{{"a", 1}}}}));
    EXPECT_FALSE(r.contains("isError"));
  }
}

// An object gets the message as "error" unless it has that key already, even with null as its
// value. Anything else, like the array, becomes the structured part as it is.
TEST(McpErr, StructuredPartFollowsTheExtraValue) {
  struct Case {
    std::optional<Json> extra;
    Json structured;
  } cases[] = {
      {std::nullopt, Json{{"error", "boom"}}},
      {Json{{"ok", false}, {"size", 0}}, Json{{"error", "boom"}, {"ok", false}, {"size", 0}}},
      {Json{{"error", "own"}}, Json{{"error", "own"}}},
      {Json{{"error", nullptr}}, Json{{"error", nullptr}}},
      {Json::array({1}), Json::array({1})},
  };
  for (const auto& c : cases) {
    Json r = state::mcp_err("boom", c.extra);
    EXPECT_EQ(r["isError"], true);
    EXPECT_EQ(r["content"][0]["text"], "boom");
    EXPECT_EQ(r["structuredContent"], c.structured);
  }
}

TEST(BareForms, HaveNoContent) {
  EXPECT_EQ(state::bare_ok(Json{{"x", 1}}), (Json{{"structuredContent", Json{{"x", 1}}}}));
  EXPECT_EQ(state::bare_err("nope"), (Json{{"isError", true}, {"structuredContent", Json{{"error", "nope"}}}}));
  EXPECT_EQ(state::bare_err("nope", Json{{"cancelled", false}}),
            (Json{{"isError", true}, {"structuredContent", Json{{"cancelled", false}, {"error", "nope"}}}}));
}

// The three usage parsers over the providers' report shapes, and the record's JSON form.
#include "usage/token_usage.hpp"

#include "usage/event_fields.hpp"

#include <gtest/gtest.h>

#include <limits>

using usage::TokenUsage;
using state::Json;

namespace {

enum class Shape { Gemini, OpenAi, Anthropic };

struct Want {
  uint64_t input, cache_read, cache_write, output;
  std::optional<double> pct;
};

std::optional<usage::TokenUsage> parse_as(Shape shape, const Json& report, std::string_view model, std::optional<double> cost) {
  switch (shape) {
    case Shape::Gemini: return usage::parse_gemini_usage_obj(report, model);
    case Shape::OpenAi: return usage::parse_openai_usage_obj(report, model);
    case Shape::Anthropic: return usage::parse_anthropic_usage_obj(report, model, cost);
  }
  return std::nullopt;
}
std::optional<usage::TokenUsage> parse_as(Shape shape, const usage::EventFields& report, std::string_view model,
                                   std::optional<double> cost) {
  switch (shape) {
    case Shape::Gemini: return usage::parse_gemini_usage_fields(report, model);
    case Shape::OpenAi: return usage::parse_openai_usage_fields(report, model);
    case Shape::Anthropic: return usage::parse_anthropic_usage_fields(report, model, cost);
  }
  return std::nullopt;
}

// Read from the report's text as an agent's event line holds it, without a tree.
std::optional<usage::TokenUsage> parse_line(Shape shape, std::string_view text, std::string_view model = "m",
                                     std::optional<double> cost = std::nullopt) {
  auto fields = usage::EventFields::read(text);
  return fields ? parse_as(shape, *fields, model, cost) : std::nullopt;
}

Json value_of(const std::optional<usage::TokenUsage>& u) { return u ? u->to_value() : Json(); }

// Each report is read from its tree and from its text: both must give the same.
std::optional<usage::TokenUsage> parse_text(Shape shape, std::string_view text, std::string_view model = "m",
                                     std::optional<double> cost = std::nullopt) {
  auto tree = parse_as(shape, Json::parse(text), model, cost);
  EXPECT_EQ(value_of(parse_line(shape, text, model, cost)), value_of(tree)) << text;
  return tree;
}
std::optional<usage::TokenUsage> parse(Shape shape, const Json& report, std::string_view model = "m",
                                std::optional<double> cost = std::nullopt) {
  return parse_text(shape, report.dump(), model, cost);
}

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(UsageParsers, ReadEachShapeByItsKeyOrder) {
  struct Case {
    const char* name;
    Shape shape;
    const char* report;
    std::optional<Want> want;  // nothing: no usage
  } cases[] = {
      // No tokens at all is no usage.
      {"empty gemini", Shape::Gemini, "{}", std::nullopt},
      {"empty openai", Shape::OpenAi, "{}", std::nullopt},
      {"zero prompt", Shape::Gemini, R"({"promptTokenCount": 0})", std::nullopt},
      {"unrelated keys", Shape::Anthropic, R"({"prompt_tokens": 10, "promptTokenCount": 4})", std::nullopt},
      // An integer 0 under an earlier key ends the search.
      {"zero ends search", Shape::Gemini, R"({"promptTokenCount": 0, "input_tokens": 50, "candidatesTokenCount": 7})",
       Want{0, 0, 0, 7, std::nullopt}},
      // Negative and floating zero are passed over; later keys then count.
      {"negative and float zero skipped", Shape::OpenAi, R"({"input_tokens": -5, "prompt_tokens": 0.0, "inputTokens": 7})",
       Want{7, 0, 0, 0, 0.0}},
      {"text and null skipped", Shape::Anthropic, R"({"input_tokens": "9", "inputTokens": null, "output_tokens": true, "outputTokens": 2})",
       Want{0, 0, 0, 2, std::nullopt}},
      // Fractions round half away from zero; a rounded zero ends the search.
      {"fraction rounds", Shape::Gemini, R"({"promptTokenCount": 12.5, "candidatesTokenCount": 0.4, "output_tokens": 9})",
       Want{13, 0, 0, 0, 0.0}},
      // Gemini: input raised to the cached count, thoughts join the output.
      {"gemini cached above prompt", Shape::Gemini,
       R"({"promptTokenCount": 10, "cachedContentTokenCount": 40, "candidatesTokenCount": 5, "thoughtsTokenCount": 20})",
       Want{40, 40, 0, 25, 100.0}},
      {"gemini snake case", Shape::Gemini,
       R"({"input_tokens": 100, "cached_input_tokens": 25, "output_tokens": 3, "reasoning_output_tokens": 4})",
       Want{100, 25, 0, 7, 25.0}},
      // OpenAI: details are read only when the top-level cache keys give 0.
      {"openai details", Shape::OpenAi,
       R"({"prompt_tokens": 100, "completion_tokens": 5, "prompt_tokens_details": {"cached_tokens": 80}})",
       Want{100, 80, 0, 5, 80.0}},
      {"openai top-level cache wins", Shape::OpenAi,
       R"({"prompt_tokens": 100, "cached_tokens": 30, "prompt_tokens_details": {"cached_tokens": 80}})",
       Want{100, 30, 0, 0, 30.0}},
      {"openai input details", Shape::OpenAi, R"({"input_tokens": 50, "input_tokens_details": {"cached_input_tokens": 5}})",
       Want{50, 5, 0, 0, 10.0}},
      // A present prompt_tokens_details is final even when it is no object.
      {"openai details not an object", Shape::OpenAi,
       R"({"input_tokens": 20, "prompt_tokens_details": 5, "input_tokens_details": {"cached_tokens": 9}})",
       Want{20, 0, 0, 0, 0.0}},
      {"openai details yield nothing", Shape::OpenAi,
       R"({"input_tokens": 20, "prompt_tokens_details": {}, "input_tokens_details": {"cached_tokens": 9}})",
       Want{20, 0, 0, 0, 0.0}},
      // Input counts cached input too, so it is raised to at least cache read + cache write.
      {"openai cache write raises input", Shape::OpenAi, R"({"input_tokens": 10, "cache_write_input_tokens": 50})",
       Want{50, 0, 50, 0, 0.0}},
      {"openai input above cached stays", Shape::OpenAi,
       R"({"input_tokens": 100, "cached_tokens": 30, "cache_creation_input_tokens": 20})", Want{100, 30, 20, 0, 30.0}},
      {"openai camel case", Shape::OpenAi, R"({"promptTokens": 8, "completionTokens": 2})", Want{8, 0, 0, 2, 0.0}},
      // Anthropic: input is uncached + read + write.
      {"anthropic sums input", Shape::Anthropic,
       R"({"input_tokens": 10, "cache_read_input_tokens": 90, "cache_creation_input_tokens": 20, "output_tokens": 3})",
       Want{120, 90, 20, 3, 75.0}},
      {"anthropic camel case", Shape::Anthropic,
       R"({"inputTokens": 1, "cacheReadInputTokens": 2, "cacheCreationInputTokens": 3, "outputTokens": 4})",
       Want{6, 2, 3, 4, 33.3}},
      // Sums stop at the largest value.
      {"saturating gemini output", Shape::Gemini,
       R"({"candidatesTokenCount": 18446744073709551615, "thoughtsTokenCount": 5})", Want{0, 0, 0, kMax, std::nullopt}},
      {"saturating anthropic input", Shape::Anthropic,
       R"({"input_tokens": 18446744073709551610, "cache_read_input_tokens": 10})", Want{kMax, 10, 0, 0, 0.0}},
      {"huge float saturates", Shape::OpenAi, R"({"input_tokens": 1e30})", Want{kMax, 0, 0, 0, 0.0}},
      // Numbers as the tree reads them: past 64 bits a fraction, below a double's range 0; a
      // negative zero is 0.
      {"integer past 64 bits", Shape::OpenAi, R"({"input_tokens": 18446744073709551616})", Want{kMax, 0, 0, 0, 0.0}},
      {"exponent below a double", Shape::Gemini, R"({"candidatesTokenCount": 1e-400, "output_tokens": 3})",
       Want{0, 0, 0, 3, std::nullopt}},
      {"negative zero", Shape::Anthropic, R"({"input_tokens": -0, "inputTokens": 4, "output_tokens": 1})",
       Want{0, 0, 0, 1, std::nullopt}},
      {"negative past 64 bits", Shape::Anthropic, R"({"input_tokens": -99999999999999999999, "inputTokens": 4})",
       Want{4, 0, 0, 0, 0.0}},
      // The last of a repeated key counts, in the details too; an escaped key is its text.
      {"repeated key", Shape::OpenAi, R"({"input_tokens": 5, "output_tokens": 1, "input_tokens": 7})",
       Want{7, 0, 0, 1, 0.0}},
      {"repeated details", Shape::OpenAi,
       R"({"input_tokens": 50, "prompt_tokens_details": 3, "prompt_tokens_details": {"cached_tokens": 5, "cached_tokens": 6}})",
       Want{50, 6, 0, 0, 12.0}},
      {"escaped key", Shape::Anthropic, R"({"input\u005ftokens": 9, "output_tokens": 1})", Want{9, 0, 0, 1, 0.0}},
  };
  for (const auto& c : cases) {
    auto got = parse_text(c.shape, c.report);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->input_tokens, c.want->input) << c.name;
    EXPECT_EQ(got->cache_read_tokens, c.want->cache_read) << c.name;
    EXPECT_EQ(got->cache_write_tokens, c.want->cache_write) << c.name;
    EXPECT_EQ(got->output_tokens, c.want->output) << c.name;
    EXPECT_EQ(got->cache_hit_pct(), c.want->pct) << c.name;
    EXPECT_FALSE(got->cost_usd.has_value()) << c.name;
  }
}

TEST(UsageParsers, CostComesOnlyFromTheAnthropicCallerAndNeverMakesUsageAlone) {
  EXPECT_FALSE(parse(Shape::Anthropic, Json{{"input_tokens", 0}, {"output_tokens", 0}}, "m", 0.5));
  auto u = parse(Shape::Anthropic, Json{{"output_tokens", 1}}, "m", 0.25);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->cost_usd, 0.25);
  // A cost-like key in the report is not read.
  auto o = parse(Shape::OpenAi, Json{{"prompt_tokens", 1}, {"cost_usd", 3.0}, {"total_cost_usd", 3.0}});
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->cost_usd);
}

TEST(UsageParsers, AnEventLinesUsageThatIsNotValidJsonIsNone) {
  for (const char* text : {R"({"input_tokens": 5,})", R"({"input_tokens": 5)", R"({"input_tokens": 05})",
                           R"({"input_tokens": 5, "output_tokens": "\x"})", "{\"input_tokens\": 5, \"m\": \"\xff\"}",
                           R"({"prompt_tokens_details": {"cached_tokens": 5, }, "input_tokens": 9})"})
    EXPECT_FALSE(parse_line(Shape::OpenAi, text)) << text;
  // A number past a double's range (which the tree parse refuses) is no counter.
  auto huge = parse_line(Shape::Gemini, R"({"candidatesTokenCount": 1e400, "output_tokens": 3})");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->output_tokens, 3u);
  // What lies past the usage object is not part of it.
  auto u = parse_line(Shape::OpenAi, R"({"input_tokens": 5} trailing)");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->input_tokens, 5u);
}

TEST(UsageParsers, ModelIsTrimmedOfUnicodeWhiteSpace) {
  Json report{{"prompt_tokens", 1}};
  EXPECT_EQ(parse(Shape::OpenAi, report, " gpt-4o\n")->model, "gpt-4o");
  EXPECT_EQ(parse(Shape::Gemini, Json{{"promptTokenCount", 1}}, "\u00a0gemini-2.5-pro\u3000")->model, "gemini-2.5-pro");
  EXPECT_EQ(parse(Shape::Anthropic, Json{{"input_tokens", 1}}, "", std::nullopt)->model, "");
}

TEST(TokenUsageRecord, CacheHitPercentageRoundsToOneDecimalAndCapsAtHundred) {
  struct Case {
    uint64_t read, input;
    std::optional<double> want;
  } cases[] = {{1, 3, 33.3}, {2, 3, 66.7}, {90, 120, 75.0}, {1, 8, 12.5}, {1, 16, 6.3}, {5, 2, 100.0}, {7, 0, std::nullopt}, {0, 9, 0.0}};
  for (const auto& c : cases) {
    usage::TokenUsage u;
    u.cache_read_tokens = c.read;
    u.input_tokens = c.input;
    EXPECT_EQ(u.cache_hit_pct(), c.want) << c.read << "/" << c.input;
  }
}

TEST(TokenUsageRecord, JsonFormHasTheSevenKeysWithNullsForAbsentValues) {
  usage::TokenUsage u;
  u.model = "claude";
  u.output_tokens = 4;
  EXPECT_EQ(u.to_value(), Json::parse(R"({"cacheHitPct": null, "cacheReadTokens": 0, "cacheWriteTokens": 0,
      "costUsd": null, "inputTokens": 0, "model": "claude", "outputTokens": 4})"));
  u.input_tokens = 200;
  u.cache_read_tokens = 50;
  u.cache_write_tokens = 10;
  u.cost_usd = 0.0123;
  EXPECT_EQ(u.to_value(), Json::parse(R"({"cacheHitPct": 25.0, "cacheReadTokens": 50, "cacheWriteTokens": 10,
      "costUsd": 0.0123, "inputTokens": 200, "model": "claude", "outputTokens": 4})"));
}

}  // namespace

/*
 * Brings the usage objects of three API families to one TokenUsage and derives the cache hit rate
 * from it. Each parser reads its counters through read_counter, which accepts several spellings of
 * a key, then adjusts the totals and passes the result to finish. After that step input_tokens
 * covers the cached tokens in all three parsers, which is what lets cache_hit_percent divide one
 * by the other. Sums stop at the largest 64-bit value instead of wrapping.
 */
#include "cli_providers/token_usage.hpp"

#include "core/text.hpp"

#include <cmath>
#include <initializer_list>
#include <limits>

namespace cli_providers {
namespace {

using state::Json;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// One counter: the first key whose value is a non-negative integer or a positive number
// (rounded) decides, 0 included; anything else is passed over.
uint64_t read_counter(const Json& usage, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json* v = state::json_get(usage, key);
    if (!v) continue;
    // Must come before the signed test, which also accepts unsigned values: a count above the
    // int64_t range would turn negative there and be skipped.
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    if (v->is_number_integer()) {
      if (v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
      continue;
    }
    if (v->is_number_float()) {
      double d = v->get<double>();
      // A float 0.0 is passed over, so a later key may still decide, whereas an integer 0 ends the
      // search.
      if (!(d > 0)) continue;  // also NaN
      double r = std::round(d);
      // As a double this literal is 2^64, the first value that no longer fits. Casting it or
      // anything larger to uint64_t would be undefined behavior.
      if (r >= 18446744073709551615.0) return kMax;
      return static_cast<uint64_t>(r);
    }
  }
  return 0;
}

// With all four counters at zero there is no usage to report, and a cost that was passed in is
// dropped with it.
std::optional<TokenUsage> finish(TokenUsage u, std::string_view model) {
  u.model = state::trim_unicode(model);
  if (u.input_tokens == 0 && u.cache_read_tokens == 0 && u.cache_write_tokens == 0 && u.output_tokens == 0)
    return std::nullopt;
  return u;
}

}  // namespace

uint64_t saturating_add(uint64_t a, uint64_t b) {
  // kMax - b cannot wrap, while testing a + b afterwards would come too late. With a = kMax - 1
  // and b = 2, a exceeds kMax - 2, so the result is kMax.
  return a > kMax - b ? kMax : a + b;
}

// For 33.333 and one decimal: 333.33 rounds to 333, which gives 33.3.
double round_half_away(double value, int decimals) {
  double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;  // std::round rounds halves away from zero
}

std::optional<double> cache_hit_percent(uint64_t cache_read, uint64_t input) {
  // No input means no rate, which is kept apart from a rate of 0 and avoids dividing by zero.
  if (input == 0) return std::nullopt;
  double pct = static_cast<double>(cache_read) / static_cast<double>(input) * 100.0;
  if (pct > 100.0) pct = 100.0;
  return round_half_away(pct, 1);
}

std::optional<double> TokenUsage::cache_hit_pct() const {
  return cache_hit_percent(cache_read_tokens, input_tokens);
}

// An unknown rate or cost is written as null, so all seven keys are present in each result.
Json TokenUsage::to_value() const {
  auto pct = cache_hit_pct();
  return Json{{"cacheHitPct", pct ? Json(*pct) : Json(nullptr)},
              {"cacheReadTokens", cache_read_tokens},
              {"cacheWriteTokens", cache_write_tokens},
              {"costUsd", cost_usd ? Json(*cost_usd) : Json(nullptr)},
              {"inputTokens", input_tokens},
              {"model", model},
              {"outputTokens", output_tokens}};
}

std::optional<TokenUsage> parse_gemini_usage_obj(const Json& usage, std::string_view model) {
  TokenUsage u;
  u.input_tokens = read_counter(usage, {"promptTokenCount", "input_tokens", "inputTokens"});
  u.cache_read_tokens = read_counter(usage, {"cachedContentTokenCount", "cached_input_tokens", "cacheReadTokens"});
  uint64_t output = read_counter(usage, {"candidatesTokenCount", "output_tokens", "outputTokens"});
  uint64_t thoughts = read_counter(usage, {"thoughtsTokenCount", "reasoning_output_tokens"});
  // Cached tokens are taken as part of the prompt count, so input may not be the smaller: input 50
  // with 80 cached becomes 80.
  if (u.cache_read_tokens > u.input_tokens) u.input_tokens = u.cache_read_tokens;
  // Thinking tokens are counted apart from the candidates here, so they are added to the output.
  u.output_tokens = saturating_add(output, thoughts);
  return finish(std::move(u), model);
}

std::optional<TokenUsage> parse_openai_usage_obj(const Json& usage, std::string_view model) {
  TokenUsage u;
  u.input_tokens = read_counter(usage, {"input_tokens", "prompt_tokens", "inputTokens", "promptTokens"});
  u.cache_read_tokens =
      read_counter(usage, {"cached_input_tokens", "cached_tokens", "cache_read_input_tokens", "cacheReadTokens"});
  // The nested details are read only when the flat keys gave nothing or zero.
  if (u.cache_read_tokens == 0) {
    // The first details key that is present decides, whatever it holds.
    const Json* details = state::json_get(usage, "prompt_tokens_details");
    if (!details) details = state::json_get(usage, "input_tokens_details");
    if (details && details->is_object()) u.cache_read_tokens = read_counter(*details, {"cached_tokens", "cached_input_tokens"});
  }
  u.cache_write_tokens =
      read_counter(usage, {"cache_write_input_tokens", "cache_creation_input_tokens", "cacheWriteTokens"});
  u.output_tokens = read_counter(usage, {"output_tokens", "completion_tokens", "outputTokens", "completionTokens"});
  uint64_t cached = saturating_add(u.cache_read_tokens, u.cache_write_tokens);
  // Input is raised, not added to: 100 with 80 read and 40 written becomes 120, while 200 stays
  // 200.
  if (cached > u.input_tokens) u.input_tokens = cached;
  return finish(std::move(u), model);
}

std::optional<TokenUsage> parse_anthropic_usage_obj(const Json& usage, std::string_view model,
                                                    std::optional<double> cost_usd) {
  TokenUsage u;
  uint64_t uncached = read_counter(usage, {"input_tokens", "inputTokens"});
  u.cache_read_tokens = read_counter(usage, {"cache_read_input_tokens", "cacheReadInputTokens", "cached_input_tokens"});
  u.cache_write_tokens =
      read_counter(usage, {"cache_creation_input_tokens", "cacheCreationInputTokens", "cache_write_input_tokens"});
  u.output_tokens = read_counter(usage, {"output_tokens", "outputTokens"});
  // Here input_tokens leaves out the cached part, so the three are summed: 10 uncached, 900 read
  // and 90 written give 1000, a hit rate of 90.0.
  u.input_tokens = saturating_add(saturating_add(uncached, u.cache_read_tokens), u.cache_write_tokens);
  u.cost_usd = cost_usd;
  return finish(std::move(u), model);
}

}  // namespace cli_providers

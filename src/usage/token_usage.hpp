// The token counts and cost of one AI call, and the three parsers that build it from the
// providers' usage reports (Gemini, OpenAI and Anthropic shapes). Shared by the web
// providers, the agent runs and the usage statistics.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace usage {

struct TokenUsage {
  std::string model;  // trimmed
  uint64_t input_tokens = 0;  // cached input included
  uint64_t cache_read_tokens = 0;
  uint64_t cache_write_tokens = 0;
  uint64_t output_tokens = 0;  // reasoning included
  std::optional<double> cost_usd;

  // Cache-read / input × 100, at most 100, one decimal; nothing when input is 0.
  std::optional<double> cache_hit_pct() const;
  // The seven keys: cacheHitPct, cacheReadTokens, cacheWriteTokens, costUsd, inputTokens,
  // model, outputTokens (the two optional ones null when absent).
  state::Json to_value() const;
};

class EventFields;

// Each gives nothing when the report holds no token at all (a cost alone does not count).
std::optional<TokenUsage> parse_gemini_usage_obj(const state::Json& usage, std::string_view model);
std::optional<TokenUsage> parse_openai_usage_obj(const state::Json& usage, std::string_view model);
std::optional<TokenUsage> parse_anthropic_usage_obj(const state::Json& usage, std::string_view model,
                                                    std::optional<double> cost_usd);
// The same, of a usage object as an agent's event line holds it, read without a tree: the
// answer the tree of that object would give; nothing when it is not valid JSON.
std::optional<TokenUsage> parse_gemini_usage_fields(const EventFields& usage, std::string_view model);
std::optional<TokenUsage> parse_openai_usage_fields(const EventFields& usage, std::string_view model);
std::optional<TokenUsage> parse_anthropic_usage_fields(const EventFields& usage, std::string_view model,
                                                       std::optional<double> cost_usd);

// Counters never wrap: sums stop at the largest value.
uint64_t saturating_add(uint64_t a, uint64_t b);
// value × 10^decimals rounded half away from zero, scaled back.
double round_half_away(double value, int decimals);
// part / whole × 100, at most 100, one decimal; nothing when whole is 0.
std::optional<double> cache_hit_percent(uint64_t cache_read, uint64_t input);

}  // namespace usage

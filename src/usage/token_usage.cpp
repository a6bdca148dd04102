/*
 * Turns a provider's usage report into one TokenUsage whose input count includes the cached
 * tokens, whichever way the provider counted them. The same parsing templates run over two
 * adapters, one over a built JSON tree and one over the raw members of an event line, so both
 * routes must answer counter() and details() alike. Values pass through counter_value,
 * read_counter picks among alternative key names, and each template then reconciles the counts
 * before finish trims the model and drops an empty report. Nothing here keeps state between calls.
 */
#include "usage/token_usage.hpp"

#include "usage/event_fields.hpp"
#include "core/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <vector>

namespace usage {
namespace {

using state::Json;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// A counter's value when `v` gives one: a non-negative integer, or a positive number
// rounded; anything else is passed over.
std::optional<uint64_t> counter_value(const Json& v) {
  // Unsigned must be tested first: nlohmann's is_number_integer is true for unsigned values too,
  // and one above the int64_t maximum would come out negative below.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    if (v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    return std::nullopt;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // A float 0.0 therefore gives no value and lets the next key be tried, while the integer 0 is
    // an answer; 0.4 passes here and rounds to 0.
    if (!(d > 0)) return std::nullopt;  // also NaN
    double r = std::round(d);
    // As a double this literal is 2^64, and converting a double that large to uint64_t is
    // undefined, so the cast below sees only smaller values.
    if (r >= 18446744073709551615.0) return kMax;
    return static_cast<uint64_t>(r);
  }
  return std::nullopt;
}

// The same of a value's JSON text, read as the tree reads numbers: an integer that fits 64
// bits is one (unsigned unless negative), anything else strtod's, and one past a double's
// range none (the tree parse refuses it).
std::optional<uint64_t> counter_value(std::string_view text) {
  // The first character tells a number from a string, object, array, true, false or null; a quoted
  // "12" is passed over, as it is in the tree.
  if (text.empty() || !(text.front() == '-' || (text.front() >= '0' && text.front() <= '9'))) return std::nullopt;
  const char* end = text.data() + text.size();
  // A point or an exponent makes the number a float even when it is whole, so 1e3 skips
  // from_chars, which would stop at the "e", and becomes 1000 through strtod.
  if (text.find_first_of(".eE") == std::string_view::npos) {
    if (text.front() == '-') {
      int64_t v = 0;
      auto r = std::from_chars(text.data(), end, v);
      if (r.ec == std::errc() && r.ptr == end) return v >= 0 ? std::optional<uint64_t>(0) : std::nullopt;
    } else {
      uint64_t v = 0;
      // An integer too large for 64 bits fails here and falls through to strtod:
      // 18446744073709551616 becomes 2^64 as a double and ends as kMax.
      auto r = std::from_chars(text.data(), end, v);
      if (r.ec == std::errc() && r.ptr == end) return v;
    }
  }
  // strtod needs a terminating null, which a view into the middle of a line does not have, hence
  // the copy.
  const double d = std::strtod(std::string(text).c_str(), nullptr);
  // Without this test 1e400 would be infinity and count as kMax.
  if (std::isinf(d)) return std::nullopt;
  return counter_value(Json(d));
}

// A usage report the parsers read: the value of a key, and the details object of cached input.
class TreeReport {
 public:
  explicit TreeReport(const Json& usage) : usage_(usage) {}
  std::optional<uint64_t> counter(std::string_view key) const {
    const Json* v = state::json_get(usage_, key);
    return v ? counter_value(*v) : std::nullopt;
  }
  // The first details key that is present decides, whatever it holds.
  std::optional<TreeReport> details() const {
    const Json* d = state::json_get(usage_, "prompt_tokens_details");
    if (!d) d = state::json_get(usage_, "input_tokens_details");
    if (d && d->is_object()) return TreeReport(*d);
    return std::nullopt;
  }

 private:
  // Held by reference: the tree must outlive the report and any details report taken from it.
  const Json& usage_;
};

// The same over an event line's object, as its tree would answer: the last of a repeated
// key counts.
class LineReport {
 public:
  static std::optional<LineReport> of(const EventFields& usage) {
    auto members = usage.members();
    if (!members) return std::nullopt;
    // Moved, not copied: the views in list may point at strings in decoded_keys, and moving a
    // std::list keeps its nodes where they are.
    return LineReport(std::move(*members));
  }
  std::optional<uint64_t> counter(std::string_view key) const {
    const std::string_view* v = find(key);
    return v ? counter_value(*v) : std::nullopt;
  }
  std::optional<LineReport> details() const {
    const std::string_view* d = find("prompt_tokens_details");
    if (!d) d = find("input_tokens_details");
    if (!d) return std::nullopt;
    std::optional<EventFields> object = EventFields::read(*d);
    return object ? of(*object) : std::nullopt;
  }

 private:
  explicit LineReport(EventFields::Members members) : members_(std::move(members)) {}
  const std::string_view* find(std::string_view key) const {
    // Searched from the back so that {"input_tokens":1,"input_tokens":5} gives 5.
    for (auto it = members_.list.rbegin(); it != members_.list.rend(); ++it)
      if (it->first == key) return &it->second;
    return nullptr;
  }
  EventFields::Members members_;
};

// One counter: the first key whose value gives one decides, 0 included.
template <typename Report>
uint64_t read_counter(const Report& usage, std::initializer_list<std::string_view> keys) {
  // A key whose value is unusable does not stop the search:
  // {"input_tokens":"x","prompt_tokens":12} gives 12, but with "input_tokens":0 the answer is 0.
  for (std::string_view key : keys)
    if (std::optional<uint64_t> v = usage.counter(key)) return *v;
  return 0;
}

std::optional<TokenUsage> finish(TokenUsage u, std::string_view model) {
  u.model = state::trim_unicode(model);
  if (u.input_tokens == 0 && u.cache_read_tokens == 0 && u.cache_write_tokens == 0 && u.output_tokens == 0)
    return std::nullopt;
  return u;
}

}  // namespace

uint64_t saturating_add(uint64_t a, uint64_t b) {
  // Compared by subtraction because kMax - b cannot wrap, whereas a + b could wrap before it was
  // tested.
  return a > kMax - b ? kMax : a + b;
}

double round_half_away(double value, int decimals) {
  double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;  // std::round rounds halves away from zero
}

std::optional<double> cache_hit_percent(uint64_t cache_read, uint64_t input) {
  if (input == 0) return std::nullopt;
  double pct = static_cast<double>(cache_read) / static_cast<double>(input) * 100.0;
  // The cap matters for callers whose input count leaves out cached tokens: 30 read of 10 gives
  // 100, not 300.
  if (pct > 100.0) pct = 100.0;
  return round_half_away(pct, 1);
}

std::optional<double> TokenUsage::cache_hit_pct() const {
  return cache_hit_percent(cache_read_tokens, input_tokens);
}

Json TokenUsage::to_value() const {
  auto pct = cache_hit_pct();
  // Both branches are wrapped in Json because the conditional operator needs one common type.
  return Json{{"cacheHitPct", pct ? Json(*pct) : Json(nullptr)},
              {"cacheReadTokens", cache_read_tokens},
              {"cacheWriteTokens", cache_write_tokens},
              {"costUsd", cost_usd ? Json(*cost_usd) : Json(nullptr)},
              {"inputTokens", input_tokens},
              {"model", model},
              {"outputTokens", output_tokens}};
}

namespace {

template <typename Report>
std::optional<TokenUsage> gemini_usage(const Report& usage, std::string_view model) {
  TokenUsage u;
  u.input_tokens = read_counter(usage, {"promptTokenCount", "input_tokens", "inputTokens"});
  u.cache_read_tokens = read_counter(usage, {"cachedContentTokenCount", "cached_input_tokens", "cacheReadTokens"});
  uint64_t output = read_counter(usage, {"candidatesTokenCount", "output_tokens", "outputTokens"});
  uint64_t thoughts = read_counter(usage, {"thoughtsTokenCount", "reasoning_output_tokens"});
  // Cached input is part of the input, so a report of 10 input and 30 cached is raised to 30.
  if (u.cache_read_tokens > u.input_tokens) u.input_tokens = u.cache_read_tokens;
  // Thoughts are counted apart from the candidates here, so they are added to make the output
  // total.
  u.output_tokens = saturating_add(output, thoughts);
  return finish(std::move(u), model);
}

template <typename Report>
std::optional<TokenUsage> openai_usage(const Report& usage, std::string_view model) {
  TokenUsage u;
  u.input_tokens = read_counter(usage, {"input_tokens", "prompt_tokens", "inputTokens", "promptTokens"});
  u.cache_read_tokens =
      read_counter(usage, {"cached_input_tokens", "cached_tokens", "cache_read_input_tokens", "cacheReadTokens"});
  // A top-level count of 0 is treated like a missing one, so the nested details can still supply
  // the cached count.
  if (u.cache_read_tokens == 0)
    if (auto details = usage.details()) u.cache_read_tokens = read_counter(*details, {"cached_tokens", "cached_input_tokens"});
  u.cache_write_tokens =
      read_counter(usage, {"cache_write_input_tokens", "cache_creation_input_tokens", "cacheWriteTokens"});
  u.output_tokens = read_counter(usage, {"output_tokens", "completion_tokens", "outputTokens", "completionTokens"});
  uint64_t cached = saturating_add(u.cache_read_tokens, u.cache_write_tokens);
  // Reads and writes both belong to the input: 100 input with 80 read and 30 written becomes 110.
  if (cached > u.input_tokens) u.input_tokens = cached;
  return finish(std::move(u), model);
}

template <typename Report>
std::optional<TokenUsage> anthropic_usage(const Report& usage, std::string_view model, std::optional<double> cost_usd) {
  TokenUsage u;
  uint64_t uncached = read_counter(usage, {"input_tokens", "inputTokens"});
  u.cache_read_tokens = read_counter(usage, {"cache_read_input_tokens", "cacheReadInputTokens", "cached_input_tokens"});
  u.cache_write_tokens =
      read_counter(usage, {"cache_creation_input_tokens", "cacheCreationInputTokens", "cache_write_input_tokens"});
  u.output_tokens = read_counter(usage, {"output_tokens", "outputTokens"});
  // Here the reported input excludes cached tokens, so the three are summed: 5 uncached, 100 read
  // and 20 written give 125. The sum is never below the cache reads, even when it saturates, so no
  // raising step is needed.
  u.input_tokens = saturating_add(saturating_add(uncached, u.cache_read_tokens), u.cache_write_tokens);
  u.cost_usd = cost_usd;
  return finish(std::move(u), model);
}

}  // namespace

std::optional<TokenUsage> parse_gemini_usage_obj(const Json& usage, std::string_view model) {
  return gemini_usage(TreeReport(usage), model);
}
std::optional<TokenUsage> parse_openai_usage_obj(const Json& usage, std::string_view model) {
  return openai_usage(TreeReport(usage), model);
}
std::optional<TokenUsage> parse_anthropic_usage_obj(const Json& usage, std::string_view model,
                                                    std::optional<double> cost_usd) {
  return anthropic_usage(TreeReport(usage), model, cost_usd);
}

// Nothing comes back both for an object that is not valid JSON and for one whose counts are all 0;
// a caller cannot tell these apart.
std::optional<TokenUsage> parse_gemini_usage_fields(const EventFields& usage, std::string_view model) {
  auto report = LineReport::of(usage);
  return report ? gemini_usage(*report, model) : std::nullopt;
}
std::optional<TokenUsage> parse_openai_usage_fields(const EventFields& usage, std::string_view model) {
  auto report = LineReport::of(usage);
  return report ? openai_usage(*report, model) : std::nullopt;
}
std::optional<TokenUsage> parse_anthropic_usage_fields(const EventFields& usage, std::string_view model,
                                                       std::optional<double> cost_usd) {
  auto report = LineReport::of(usage);
  return report ? anthropic_usage(*report, model, cost_usd) : std::nullopt;
}

}  // namespace usage

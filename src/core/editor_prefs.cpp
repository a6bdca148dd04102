/*
 * Builds a preferences object by laying the usable keys of an input over a base object, or over
 * the defaults when the base is not an object. Each key stands alone: one that is missing or of
 * the wrong type leaves the value beneath it. What comes from the base is copied unchanged, so
 * only the input's values are clamped and filtered here.
 */
#include "core/editor_prefs.hpp"

#include "core/text.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace state {
namespace {

// The back end's families first, then the page's own, so that a family chosen in the
// settings dialog survives a restart.
constexpr std::array<std::string_view, 11> kFamilies = {
    "mono", "fira", "serif", "system", "custom", "cascadia", "jetbrains",
    "default-mono", "modern-code", "courier", "sans"};

// The bounds are 2^63 as a double; they are tested before the cast because casting a value outside
// int64_t is undefined. 12.5 gives 13, and NaN gives 0, which the caller's clamp raises to 10.
int64_t round_half_away_to_i64(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  if (r >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::string clean_custom_font(const std::string& raw) {
  std::string kept;
  for (char c : raw) {
    switch (c) {
      case '\r': case '\n': case '"': case '\'': case ';': case '<': case '>': case '{': case '}':
        continue;
      default:
        kept.push_back(c);
    }
  }
  // Trimming comes last, so blanks bared by a dropped character or by the cut go too.
  return trim_unicode(utf8_prefix(kept, 80));
}

}  // namespace

Json default_editor_prefs() {
  return Json{{"fontSize", 13}, {"fontFamily", "mono"}, {"customFont", ""}, {"lineHeight", 1.55},
              {"lineWrap", true}};
}

Json sanitize_editor_prefs(const Json* input, const Json* base) {
  Json out = (base && base->is_object()) ? *base : default_editor_prefs();
  if (!input || !input->is_object()) return out;
  const Json& in = *input;

  if (const Json* v = json_get(in, "fontSize"); v && v->is_number()) {
    // An unsigned value is capped before its cast; otherwise a huge one would turn negative and
    // clamp to 10 instead of 28.
    int64_t size = v->is_number_float() ? round_half_away_to_i64(v->get<double>())
                   : v->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(v->get<uint64_t>(), INT64_MAX))
                                             : v->get<int64_t>();
    out["fontSize"] = std::clamp<int64_t>(size, 10, 28);
  }
  if (auto v = json_string(in, "fontFamily")) {
    std::string family = trim_unicode(*v);
    for (auto name : kFamilies)
      if (family == name) out["fontFamily"] = family;
  }
  if (auto v = json_string(in, "customFont")) out["customFont"] = clean_custom_font(*v);
  if (const Json* v = json_get(in, "lineHeight"); v && v->is_number()) {
    double h = v->get<double>();
    // NaN would pass through std::clamp unchanged, since its comparisons are all false.
    if (std::isnan(h)) h = 1.55;
    h = std::clamp(h, 1.2, 2.2);
    out["lineHeight"] = std::round(h * 100.0) / 100.0;
  }
  if (auto v = json_bool(in, "lineWrap")) out["lineWrap"] = *v;
  return out;
}

}  // namespace state

#include "shell/font_families.hpp"

#include "core/json.hpp"

#include <algorithm>
#include <memory>
#include <system_error>

#include <unistd.h>

namespace shell {

namespace {

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// The engine's font manager looks at this many of the request's and of the match's family
// names; a family further down counts for nothing.
constexpr int kFamiliesCompared = 16;

// Whether one of the match's family names (a font may have several: a localized one and an
// English one, say) is, case aside as fontconfig folds it, one of the request's first
// `count` families.
bool any_family_matches(FcPattern* match, FcPattern* request, int count) {
  FcChar8* wanted = nullptr;
  FcChar8* name = nullptr;
  for (int r = 0; r < count; ++r) {
    FcResult got = FcPatternGetString(request, FC_FAMILY, r, &wanted);
    if (got == FcResultNoId) break;
    if (got != FcResultMatch) continue;
    for (int m = 0; m < kFamiliesCompared; ++m) {
      got = FcPatternGetString(match, FC_FAMILY, m, &name);
      if (got == FcResultNoId) break;
      if (got != FcResultMatch) continue;
      if (FcStrCmpIgnoreCase(wanted, name) == 0) return true;
    }
  }
  return false;
}

// The engine's rule (its fontconfig font manager's): fontconfig's match for a named family
// is taken when its file can be read and one of its family names is one of the request's
// families after the configuration's substitutions, up to the last one not bound weakly
// (the family itself, a family put in front of it, a metric alias; all of them when every
// one is weak).
bool engine_draws_with(FcConfig* config, const std::string& family) {
  Pattern pattern(FcPatternCreate());
  if (!pattern) return true;
  if (!FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()))) return true;
  // The request the engine makes for upright text of normal weight and width.
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern.get(), FC_WIDTH, FC_WIDTH_NORMAL);
  FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(config, pattern.get(), &result));
  if (!match) return false;
  FcChar8* file = nullptr;
  if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || !file ||
      access(reinterpret_cast<const char*>(file), R_OK) != 0)
    return false;
  int count = 0, last_not_weak = -1;
  FcValue value;
  FcValueBinding binding;
  for (; FcPatternGetWithBinding(pattern.get(), FC_FAMILY, count, &value, &binding) == FcResultMatch; ++count)
    if (binding != FcValueBindingWeak) last_not_weak = count;
  int compared = last_not_weak < 0 ? count : last_not_weak + 1;
  return any_family_matches(match.get(), pattern.get(), std::min(compared, kFamiliesCompared));
}

}  // namespace

std::optional<std::map<std::string, bool>> drawn_font_families(const std::vector<std::string>& families,
                                                               FcConfig* config) {
  if (!config && !FcInit()) return std::nullopt;
  std::map<std::string, bool> answers;
  for (const auto& family : families) answers[family] = engine_draws_with(config, family);
  return answers;
}

std::vector<std::string> parse_font_family_list(std::string_view json_text) {
  state::Json list = state::Json::parse(json_text, nullptr, false);
  std::vector<std::string> families;
  if (!list.is_array()) return families;
  for (const auto& name : list)
    if (name.is_string() && !name.get<std::string>().empty()) families.push_back(name.get<std::string>());
  return families;
}

std::string font_families_script(const std::optional<std::map<std::string, bool>>& answers) {
  if (!answers || answers->empty()) return {};
  state::Json table = state::Json::object();
  for (const auto& [family, drawn] : *answers) table[family] = drawn;
  // Plain JSON is a JavaScript expression; ensure_ascii keeps any odd character out of the script.
  return "globalThis.__TWV_FONT_FAMILIES__ = Object.freeze(" + table.dump(-1, ' ', true) + ");";
}

FontFamilyCheck::FontFamilyCheck(AssetTable table) {
  auto work = [table]() -> std::optional<std::map<std::string, bool>> {
    auto text = asset_lookup(table, kFontFamiliesAsset);
    if (!text) return std::nullopt;
    auto families = parse_font_family_list(*text);
    if (families.empty()) return std::nullopt;
    return drawn_font_families(families);
  };
  try {
    answers_ = std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    // No thread to spare: no answers, and the page asks the engine.
  }
}

std::string FontFamilyCheck::script(std::chrono::milliseconds budget) {
  if (!answers_.valid() || answers_.wait_for(budget) != std::future_status::ready) return {};
  try {
    return font_families_script(answers_.get());
  } catch (...) {
    return {};  // the page asks the engine instead
  }
}

}  // namespace shell

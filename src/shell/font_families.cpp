#include "shell/font_families.hpp"

#include "core/json.hpp"
#include "core/text.hpp"

#include <memory>
#include <system_error>

namespace shell {

namespace {

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

std::string_view family_at(FcPattern* pattern, int id) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, FC_FAMILY, id, &value) != FcResultMatch || !value) return {};
  return reinterpret_cast<const char*>(value);
}

// The engine's rule: fontconfig's match for a named family is taken when its family is the
// one first after the configuration, or one of the families the configuration binds
// strongly to the request (those up to the last strong binding, as metric aliases are).
bool engine_draws_with(FcConfig* config, const std::string& family) {
  Pattern pattern(FcPatternCreate());
  if (!pattern) return true;
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  if (!FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()))) return true;
  FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(config, pattern.get(), &result));
  if (!match) return false;
  std::string_view matched = family_at(match.get(), 0);
  if (matched.empty()) return false;
  if (state::iequals_ascii(family_at(pattern.get(), 0), matched)) return true;
  int last_strong = -1;
  FcValue value;
  FcValueBinding binding;
  for (int id = 0; FcPatternGetWithBinding(pattern.get(), FC_FAMILY, id, &value, &binding) == FcResultMatch; ++id)
    if (binding == FcValueBindingStrong) last_strong = id;
  for (int id = 0; id <= last_strong; ++id)
    if (family_at(pattern.get(), id) == matched) return true;
  return false;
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

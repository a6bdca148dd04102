// Which named families of the page's font stacks the web engine draws with, asked of
// fontconfig in the program before the page loads. The page would otherwise ask the engine,
// which spends some 4 ms of the first frame on each family it is asked about, missing or not.
#pragma once

#include "shell/asset_table.hpp"

#include <fontconfig/fontconfig.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// For each family (a name as fontconfig knows it, without CSS quotes): true when the engine
// takes the font fontconfig matches for it (a font with one of its names among the request's
// families that the configuration does not bind weakly), false when it goes on to the next
// family of the stack. `config` null: the current configuration. Nothing when fontconfig has
// none.
std::optional<std::map<std::string, bool>> drawn_font_families(const std::vector<std::string>& families,
                                                               FcConfig* config = nullptr);

// The families of the page's stacks, as the page's build lists them (a JSON array of names);
// empty when the text is no such list.
std::vector<std::string> parse_font_family_list(std::string_view json_text);

// The page's user script that hands the answers over, `globalThis.__TWV_FONT_FAMILIES__`;
// empty when there is nothing to hand over.
std::string font_families_script(const std::optional<std::map<std::string, bool>>& answers);

// The page's build lists the families in this file of its asset table.
inline constexpr std::string_view kFontFamiliesAsset = "/font_families.json";

// The answers for the families the page's build lists, worked out on a thread of its own
// (fontconfig's first use reads its configuration and caches, some 15 ms) while the window
// and the web engine's processes start.
class FontFamilyCheck {
 public:
  explicit FontFamilyCheck(AssetTable table);
  // The page's user script (see font_families_script), waiting for the thread at most
  // `budget`: a fontconfig slow to start (its caches out of date, say) does not hold the
  // page's load back, and the page then asks the engine itself. Once only.
  std::string script(std::chrono::milliseconds budget);

 private:
  std::future<std::optional<std::map<std::string, bool>>> answers_;
};

}  // namespace shell

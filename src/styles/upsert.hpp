// The one operation that creates or replaces a style of the library.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace styles {

struct UpsertedStyle {
  state::Json profile;  // the style's entry of the list payload
  std::string content;  // the text stored: the trimmed content and one "\n"
};

// A requested id that is valid names the style (replaced when it exists); otherwise a new
// id is made from the name, distinct from every profile's id. `active` true appends the
// id to activeIds, false removes it, nothing leaves them. Writes the style file, then the
// index (the caller holds the store lock across the call). Fails only for blank content
// and a style file that cannot be written, which leaves the index as it was.
state::Result<UpsertedStyle> upsert_style_profile(const std::filesystem::path& data_dir,
                                                  std::optional<std::string_view> id, std::string_view name,
                                                  std::string_view content, std::optional<bool> active,
                                                  std::string_view source_desc);

}  // namespace styles

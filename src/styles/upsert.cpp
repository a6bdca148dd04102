/*
 * Stores one style as a Markdown file plus an entry in the index, both under the same id. The id
 * is settled first, since the file path, the entry and the active list depend on it. The index is
 * changed in memory and saved once, after the file is written, so a new entry is not saved without
 * its text. The reply is then built from the saved library.
 */
#include "styles/upsert.hpp"

#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/text.hpp"
#include "styles/library.hpp"
#include "styles/list_payload.hpp"

#include <algorithm>
#include <set>

namespace styles {

using state::Json;

state::Result<UpsertedStyle> upsert_style_profile(const std::filesystem::path& data_dir,
                                                  std::optional<std::string_view> requested_id, std::string_view name,
                                                  std::string_view content, std::optional<bool> active,
                                                  std::string_view source_desc) {
  using R = state::Result<UpsertedStyle>;
  const std::string trimmed = state::trim_unicode(content);
  if (trimmed.empty()) return R::fail("写作风格 Markdown 内容不能为空。");

  Json index = load_styles_index(data_dir);
  std::string display = state::utf8_prefix(state::trim_unicode(name), 64);
  if (display.empty()) display = derive_title_from_markdown(trimmed, "Writing Style");

  Json profiles = index["profiles"].is_array() ? index["profiles"] : Json::array();
  std::set<std::string> known;
  for (const Json& p : profiles)
    if (std::string k = safe_style_id(state::json_string_or(p, "id")); !k.empty()) known.insert(k);

  // A requested id that safe_style_id turns into "" is treated like a missing one.
  std::string id = requested_id ? safe_style_id(*requested_id) : "";
  if (id.empty()) {
    const std::string slug = slugify_style_id(display);
    id = slug;
    // With "formal" and "formal-2" known, the slug "formal" becomes "formal-3".
    for (int n = 2; known.count(id); ++n) id = slug + "-" + std::to_string(n);
  }

  const std::string stored = trimmed + "\n";
  if (auto err = state::write_text_atomic(style_md_path(data_dir, id), stored)) return R::fail(*err);

  std::string kept_source;
  Json kept = Json::array();
  for (Json& p : profiles) {
    // Every entry with this id is dropped, duplicates included, and the last one's source is kept.
    // The new entry goes to the end, so replacing a style also moves it there.
    if (safe_style_id(state::json_string_or(p, "id")) == id) {
      kept_source = state::json_string_or(p, "sourceDesc");
      continue;
    }
    kept.push_back(std::move(p));
  }
  std::string source = state::trim_unicode(source_desc);
  if (source.empty()) source = kept_source;
  if (source.empty()) source = "Custom Markdown Style";
  kept.push_back(Json{{"id", id},
                      {"name", display},
                      {"fileName", id + ".md"},
                      {"sourceDesc", source},
                      {"updatedAt", state::now_ts_f64()}});
  index["profiles"] = std::move(kept);

  if (active) {
    std::vector<std::string> ids = active_style_ids(index);
    if (!*active) ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    else if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    index["activeIds"] = ids;
  }
  save_styles_index(data_dir, index);

  // Reads from data_dir, so it must follow the save.
  Json payload = enrich_styles_payload(data_dir);
  const Json* listed = listed_profile(payload, id);
  return R::ok(UpsertedStyle{listed ? *listed : Json{{"id", id}, {"name", display}}, stored});
}

}  // namespace styles

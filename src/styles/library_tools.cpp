/*
 * Runs the styles manager's library operations against the folder on disk. Each handler takes
 * store_lock first and keeps it to the end, because the index is loaded, changed and saved as a
 * whole and a save in between would be lost. Handlers that change the library follow one order:
 * write the style file or the index, run the agent sync, then build the list payload, so that the
 * answer is read from disk after those steps.
 */
#include "styles/library_tools.hpp"

#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "styles/agent_sync.hpp"
#include "styles/library.hpp"
#include "styles/list_payload.hpp"
#include "styles/upsert.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

namespace styles {

using state::Json;

namespace {

std::string text_arg(const Json& args, std::string_view key) { return state::json_string_or(args, key); }

// Takes entries whose safe form is `id` out of the index's activeIds (other entries, those
// that are not strings included, stay).
void drop_active(Json& index, const std::string& id) {
  Json kept = Json::array();
  if (index["activeIds"].is_array())
    for (const Json& a : index["activeIds"])
      if (!(a.is_string() && safe_style_id(a.get<std::string>()) == id)) kept.push_back(a);
  index["activeIds"] = std::move(kept);
}

}  // namespace

Json handle_list_writing_styles(state::AppState& st) {
  std::lock_guard lock(st.store_lock);
  return state::bare_ok(enrich_styles_payload(st.data_dir));
}

Json handle_read_writing_style(state::AppState& st, const Json& args) {
  std::lock_guard lock(st.store_lock);
  const std::string id = safe_style_id(text_arg(args, "id"));
  if (id.empty()) return state::bare_err("Invalid style id.");
  const fs::path md = style_md_path(st.data_dir, id);
  if (!state::is_file(md)) return state::bare_err("Style Markdown file not found.");
  auto text = state::read_text_file(md);
  Json payload = enrich_styles_payload(st.data_dir);
  const Json* listed = listed_profile(payload, id);
  // listed points into payload and is copied into the answer. With no listed profile the answer
  // carries the id alone.
  return state::bare_ok(Json{{"profile", listed ? *listed : Json{{"id", id}}}, {"content", text ? *text : ""}});
}

Json handle_save_writing_style(state::AppState& st, const Json& args) {
  std::lock_guard lock(st.store_lock);
  std::optional<std::string> requested;
  if (!state::json_bool(args, "saveAsNew").value_or(false)) {
    std::string id = text_arg(args, "id");
    // A blank id counts as none, and saveAsNew ignores the id altogether; both leave requested
    // empty for the upsert.
    if (!state::is_blank(id)) requested = std::move(id);
  }
  const std::string deactivate = safe_style_id(text_arg(args, "deactivateId"));

  auto saved = upsert_style_profile(st.data_dir, requested, text_arg(args, "name"), text_arg(args, "content"),
                                    state::json_bool(args, "active"), text_arg(args, "sourceDesc"));
  if (!saved) return state::bare_err(saved.error());
  const std::string saved_id = state::json_string_or(saved->profile, "id");

  // The comparison uses the id the upsert returned, so a style that was saved over itself is not
  // switched off right after.
  if (!deactivate.empty() && deactivate != saved_id) {
    Json index = load_styles_index(st.data_dir);
    drop_active(index, deactivate);
    save_styles_index(st.data_dir, index);
  }
  maybe_auto_sync_external_ais(st.data_dir);

  Json payload = enrich_styles_payload(st.data_dir);
  const Json* listed = listed_profile(payload, saved_id);
  // The profile is copied out before payload gains keys, since listed points into payload.
  Json profile = listed ? *listed : saved->profile;
  payload["saved"] = true;
  payload["profile"] = std::move(profile);
  payload["content"] = saved->content;
  return state::bare_ok(std::move(payload));
}

Json handle_delete_writing_style(state::AppState& st, const Json& args) {
  std::lock_guard lock(st.store_lock);
  const std::string id = safe_style_id(text_arg(args, "id"));
  if (id.empty()) return state::bare_err("Invalid style id.");
  std::error_code ec;
  // The file goes first: once it is gone, load_styles_index drops its profile by itself and has no
  // loose file to adopt again.
  fs::remove(style_md_path(st.data_dir, id), ec);

  Json index = load_styles_index(st.data_dir);
  Json kept = Json::array();
  for (const Json& p : index["profiles"])
    if (safe_style_id(state::json_string_or(p, "id")) != id) kept.push_back(p);
  index["profiles"] = std::move(kept);
  drop_active(index, id);
  save_styles_index(st.data_dir, index);
  maybe_auto_sync_external_ais(st.data_dir);

  Json payload = enrich_styles_payload(st.data_dir);
  payload["deleted"] = true;
  return state::bare_ok(std::move(payload));
}

Json handle_set_active_writing_styles(state::AppState& st, const Json& args) {
  std::lock_guard lock(st.store_lock);
  Json index = load_styles_index(st.data_dir);
  std::set<std::string> known;
  for (const Json& p : index["profiles"])
    if (std::string id = safe_style_id(state::json_string_or(p, "id")); !id.empty()) known.insert(id);

  std::vector<std::string> ids;
  if (const Json* wanted = state::json_get(args, "activeIds"); wanted && wanted->is_array()) {
    for (const Json& w : *wanted) {
      if (!w.is_string()) continue;
      std::string id = safe_style_id(w.get<std::string>());
      // Unknown and repeated ids are left out and the order of first mention stays: with a and b
      // known, the list B, a, b gives b, a.
      if (known.count(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    }
  }
  // Without an activeIds array in the arguments ids is empty, and all styles are switched off.
  index["activeIds"] = ids;
  save_styles_index(st.data_dir, index);
  maybe_auto_sync_external_ais(st.data_dir);
  return state::bare_ok(enrich_styles_payload(st.data_dir));
}

Json handle_sync_writing_styles_external(state::AppState& st, const Json& args) {
  std::lock_guard lock(st.store_lock);
  const Json index = load_styles_index(st.data_dir);
  const bool stored = state::json_bool(index, "syncExternalAi").value_or(true);
  // A boolean argument wins over the stored setting, which defaults to on.
  const bool enabled = state::json_bool(args, "enabled").value_or(stored);
  if (external_sync_skipped_by_env()) {
    Json again = load_styles_index(st.data_dir);
    // With the sync skipped, nothing else in this branch stores the switch, so it is written to a
    // freshly loaded index.
    again["syncExternalAi"] = enabled;
    save_styles_index(st.data_dir, again);
  } else {
    (void)sync_active_styles_to_home(st.data_dir, state::home_dir(), enabled);
  }
  return state::bare_ok(enrich_styles_payload(st.data_dir));
}

}  // namespace styles

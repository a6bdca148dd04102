/*
 * Sets up the shared state and keeps state.json through read-modify-write cycles. A method that
 * changes the file holds store_lock from load_state to save_state, since neither locks by itself,
 * and passes the `parsed` result of the load on to the save.
 */
#include "core/app_state.hpp"

#include "core/documents.hpp"
#include "core/editor_prefs.hpp"

namespace state {

AppState::AppState(fs::path dir, std::optional<fs::path> target, std::shared_ptr<platform::Dialogs> d)
    : data_dir(std::move(dir)),
      initial_target(std::move(target)),
      style_job(AiJob::empty("__style_learn__")),
      dialogs(std::move(d)) {}

std::shared_ptr<AppState> AppState::create(fs::path data_dir, std::optional<fs::path> initial_target,
                                           std::shared_ptr<platform::Dialogs> dialogs) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  for (const char* sub : {"annotations", "snapshots", "writing_styles"}) fs::create_directories(data_dir / sub, ec);
  // make_shared cannot reach the private constructor. The folders are made first because data_dir
  // is moved from here.
  return std::shared_ptr<AppState>(new AppState(std::move(data_dir), std::move(initial_target), std::move(dialogs)));
}

Json AppState::load_state(bool* parsed) {
  auto v = load_json_value(state_file());
  if (parsed) *parsed = v.has_value();
  Json doc = (v && v->is_object()) ? std::move(*v) : Json::object();
  if (!doc.contains("last_pdf")) doc["last_pdf"] = nullptr;
  if (!doc.contains("recent_pdfs")) doc["recent_pdfs"] = Json::array();
  if (!doc.contains("search_roots")) doc["search_roots"] = Json::array();
  return doc;
}

// Target::Parsed spares save_json_atomic a second read; Unchecked has it move an existing file
// that does not parse aside before the replacement.
void AppState::save_state(const Json& doc, bool read_parsed) {
  (void)save_json_atomic(state_file(), doc, read_parsed ? Target::Parsed : Target::Unchecked);
}

// The new key counts towards `cap` and is not checked for existence. With A, B, C stored and a cap
// of 3, pushing B gives B, A, C; pushing D gives D, A, B if A and B still exist.
void AppState::push_recent(Json& doc, const std::string& list_key, const std::string& key, size_t cap) {
  Json list = Json::array({key});
  if (const Json* stored = json_get(doc, list_key); stored && stored->is_array()) {
    for (const Json& entry : *stored) {
      if (list.size() >= cap) break;
      if (!entry.is_string()) continue;
      const std::string& s = entry.get_ref<const std::string&>();
      if (s != key && path_exists(s)) list.push_back(s);
    }
  }
  doc[list_key] = std::move(list);
}

void AppState::record_pdf(const fs::path& path) {
  std::lock_guard<std::mutex> guard(store_lock);
  std::string key = path_key(path);
  bool parsed = false;
  Json doc = load_state(&parsed);
  doc["last_pdf"] = key;
  push_recent(doc, "recent_pdfs", key, 25);
  fs::path canon = canonical_path(path);
  if (canon.has_relative_path()) push_recent(doc, "search_roots", path_text(canon.parent_path()), 10);
  save_state(doc, parsed);
}

Json AppState::get_editor_prefs() {
  std::lock_guard<std::mutex> guard(store_lock);
  Json doc = load_state();
  return sanitize_editor_prefs(json_get(doc, "editor_prefs"), nullptr);
}

Json AppState::save_editor_prefs(const Json& input) {
  std::lock_guard<std::mutex> guard(store_lock);
  bool parsed = false;
  Json doc = load_state(&parsed);
  Json base = sanitize_editor_prefs(json_get(doc, "editor_prefs"), nullptr);
  // The stored prefs serve as the base for the input. The caller gets the sanitized result, even
  // when the write fails.
  Json result = sanitize_editor_prefs(&input, &base);
  doc["editor_prefs"] = result;
  save_state(doc, parsed);
  return result;
}

}  // namespace state

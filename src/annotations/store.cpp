/*
 * Reads and writes one JSON object that maps each PDF's path key to its array of records. A change
 * loads the whole object, edits a copy of one list, puts it back under its key and saves
 * everything, so the store lock has to be held from load to save or a change from another thread
 * would be lost. The functions that take the lock themselves must not be called with it held,
 * since std::mutex is not recursive.
 */
#include "annotations/store.hpp"

#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"

#include <algorithm>

namespace annotations {

Json load_all_annotations(state::AppState& st, bool* parsed, state::Kept how) {
  auto all = state::load_json_kept(st.ann_file(), how);
  // Tells about the read, not the shape: a file holding `[]` sets it to true and still loads as an
  // empty object.
  if (parsed) *parsed = all.has_value();
  return all && all->is_object() ? std::move(*all) : Json::object();
}

void save_all_annotations(const fs::path& data_dir, const Json& all, state::Target target) {
  (void)state::save_json_atomic(data_dir / "annotations.json", all, target);
}

Json pdf_list_of(const Json& all, const std::string& key) {
  const Json* list = state::json_get(all, key);
  return (list && list->is_array()) ? *list : Json::array();
}

Json list_annotations_vec(state::AppState& st, const fs::path& pdf) {
  std::string key = state::path_key(pdf);
  std::lock_guard<std::mutex> guard(st.store_lock);
  return pdf_list_of(load_all_annotations(st), key);
}

Json mark_annotations_sent_vec(state::AppState& st, const fs::path& pdf, const std::vector<std::string>& ids) {
  std::string key = state::path_key(pdf);
  double now = state::now_ts_f64();
  std::lock_guard<std::mutex> guard(st.store_lock);
  bool parsed = false;
  Json all = load_all_annotations(st, &parsed, state::Kept::Take);
  Json list = pdf_list_of(all, key);
  for (Json& record : list) {
    // Indexing a JSON string or number by key would throw, so such entries stay in the list
    // untouched.
    if (!record.is_object()) continue;
    std::string id = state::json_string_or(record, "id");
    if (ids.empty() || std::find(ids.begin(), ids.end(), id) != ids.end()) {
      record["status"] = "sent";
      record["sentAt"] = now;
    }
  }
  // `list` is a copy, so the marks reach the file only through this line. It also adds an empty
  // array for a PDF that had no entry.
  all[key] = list;
  // Read whole just now under the lock: it parsed, so it need not be read again to be checked.
  save_all_annotations(st.data_dir, all, parsed ? state::Target::Parsed : state::Target::Unchecked);
  return list;
}

std::optional<fs::path> resolve_target_or_last(state::AppState& st, const Json* path_arg) {
  if (auto p = state::normalize_raw_path(path_arg)) return p;
  std::optional<std::string> last;
  {
    // The lock covers only the read of the state; the checks on the path run after it is released.
    std::lock_guard<std::mutex> guard(st.store_lock);
    last = state::json_string(st.load_state(), "last_pdf");
  }
  if (last && state::path_exists(*last)) return state::canonical_path(*last);
  return std::nullopt;
}

void remove_screenshot_of(state::AppState& st, const Json& record) {
  std::optional<std::string> image = state::json_string(record, "imagePath");
  if (!image || image->empty()) return;
  fs::path file(*image);
  fs::path folder = state::canonical_path(st.ann_img_dir());
  fs::path parent = state::canonical_path(file.parent_path());
  // Compares whole path components after both sides are resolved. With the folder /d/img, the
  // parent /d/img/sub passes because the folder is used up first, while /d/img2 stops at "img2".
  // The four-iterator form also copes with a parent shorter than the folder.
  auto [f_end, p_it] = std::mismatch(folder.begin(), folder.end(), parent.begin(), parent.end());
  std::string name = file.filename().string();
  if (f_end != folder.end() || name.empty() || name == "." || name == "..") return;
  // A file that is already gone or cannot be deleted is ignored, so the caller can still drop the
  // record.
  std::error_code ec;
  fs::remove(parent / file.filename(), ec);
}

}  // namespace annotations

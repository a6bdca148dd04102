/*
 * Answers the annotation tools by finding the PDF, reading or changing its list, and wrapping the
 * result in a message with an "annotations" array. Saving, clearing and deleting need a usable
 * path, while listing and marking fall back to the last opened PDF. Saving and remove_where hold
 * the store lock over their own load, edit and save; listing and marking call store functions that
 * lock for themselves, so those handlers must not hold it.
 */
#include "annotations/tools.hpp"

#include "annotations/record.hpp"
#include "annotations/store.hpp"
#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"

#include <cmath>
#include <functional>

namespace annotations {
namespace {

constexpr const char* kInvalidPath = "Invalid PDF path.";

// Writes the screenshot as "<id>.png"; its path key, or nothing when it could not be.
std::optional<std::string> write_screenshot(state::AppState& st, const std::string& id, const std::string& bytes) {
  std::error_code ec;
  // The error is not looked at: if the folder is missing, the write below fails and the answer is
  // nothing.
  fs::create_directories(st.ann_img_dir(), ec);
  fs::path file = st.ann_img_dir() / (id + ".png");
  if (state::write_file_bytes(file, bytes)) return std::nullopt;
  return state::path_key(file);
}

// Removes the records `drop` picks (with their screenshots) and files the rest under the
// PDF's key, also when nothing went.
Json remove_where(state::AppState& st, const fs::path& pdf, const std::function<bool(const Json&)>& drop) {
  std::string key = state::path_key(pdf);
  // Held while `drop` runs, so a predicate must not take the store lock or call a store function
  // that does.
  std::lock_guard<std::mutex> guard(st.store_lock);
  Json all = load_all_annotations(st);
  Json kept = Json::array();
  for (const Json& record : pdf_list_of(all, key)) {
    if (drop(record)) {
      remove_screenshot_of(st, record);
    } else {
      kept.push_back(record);
    }
  }
  all[key] = kept;
  save_all_annotations(st.data_dir, all);
  return kept;
}

std::string status_of(const Json& record) { return state::json_string_or(record, "status"); }

}  // namespace

Json handle_save_annotation(state::AppState& st, const Json& args) {
  auto pdf = state::normalize_raw_path(args, "path");
  if (!pdf) return state::mcp_err(kInvalidPath);
  std::string key = state::path_key(*pdf);
  auto given_id = state::json_string(args, "id");

  // One lock spans the search, the screenshot write and the save, so two saves at the same time
  // cannot overwrite each other's record.
  std::lock_guard<std::mutex> guard(st.store_lock);
  Json all = load_all_annotations(st);
  Json list = pdf_list_of(all, key);

  // An id that matches no record is not an error: control falls through and a new record is made
  // under a fresh id, so the caller has to take the id from the answer.
  if (given_id) {
    for (Json& record : list) {
      if (!record.is_object() || state::json_string(record, "id") != given_id) continue;
      // Only the text fields and the flag are updated; "imageDataUrl" is not read on this path, so
      // the existing screenshot stays.
      update_record(record, args, state::now_ts_f64());
      // `record` refers into `list`, which is moved into the answer below, so the answer needs its
      // own copy.
      Json updated = record;
      all[key] = list;
      save_all_annotations(st.data_dir, all);
      return state::mcp_ok("Saved annotation " + *given_id + ".",
                           Json{{"annotation", std::move(updated)}, {"annotations", std::move(list)}});
    }
  }

  double now = state::now_ts_f64();
  // A clock value of 1700000000.9 gives "ann_1700000000_" and then the UUID prefix, which tells
  // apart records made within the same whole number. The id must exist before the screenshot is
  // written, as it names the file.
  std::string id = "ann_" + std::to_string(static_cast<long long>(std::floor(now))) + "_" + state::uuid_hex_prefix(6);
  std::optional<std::string> image_path;
  auto url = state::json_string(args, "imageDataUrl");
  // An absent flag compares unequal to false, so the image is kept unless the caller says false
  // outright.
  if (url && state::json_bool(args, "includeScreenshot") != false) {
    // Text that does not decode, or a file that cannot be written, leaves the path empty; the
    // comment is still saved, without an image.
    if (auto bytes = decode_data_url(*url)) image_path = write_screenshot(st, id, *bytes);
  }
  Json record = build_record(args, key, id, now, image_path);
  list.push_back(record);
  all[key] = list;
  save_all_annotations(st.data_dir, all);
  return state::mcp_ok("Saved annotation " + id + ".",
                       Json{{"annotation", std::move(record)}, {"annotations", std::move(list)}});
}

Json handle_list_annotations(state::AppState& st, const Json& args) {
  auto pdf = resolve_target_or_last(st, state::json_get(args, "path"));
  if (!pdf) {
    // Having no PDF is a normal answer with an empty list here, while marking as sent treats it as
    // an error.
    return state::mcp_ok("No PDF path specified or previously opened.", Json{{"annotations", Json::array()}});
  }
  bool only_pending = state::json_bool(args, "onlyPending") == true;
  Json all = list_annotations_vec(st, *pdf);
  Json shown = Json::array();
  for (const Json& record : all) {
    // Any status other than exactly "sent" counts as pending.
    if (!only_pending || status_of(record) != "sent") shown.push_back(record);
  }
  std::string text;
  if (!shown.empty()) {
    // With five records, two of them sent, a pending-only call says "3 shown, 5 total".
    text = "Annotations for `" + state::path_text(*pdf) + "` (" + std::to_string(shown.size()) + " shown, " +
           std::to_string(all.size()) + " total).";
  } else {
    std::string name = pdf->filename().string();
    if (name.empty() || !state::is_valid_utf8(name)) name = "PDF";
    text = std::string("No ") + (only_pending ? "pending " : "") + "annotations for " + name + ".";
  }
  return state::mcp_ok(text, Json{{"path", state::path_key(*pdf)}, {"annotations", std::move(shown)}});
}

Json handle_clear_annotations(state::AppState& st, const Json& args) {
  auto pdf = state::normalize_raw_path(args, "path");
  if (!pdf) return state::mcp_err(kInvalidPath);
  bool only_sent = state::json_bool(args, "onlySent") == true;
  // Without "onlySent" every record goes, pending ones included.
  Json kept = remove_where(st, *pdf, [&](const Json& r) { return !only_sent || status_of(r) == "sent"; });
  return state::mcp_ok("Cleared annotations.", Json{{"annotations", std::move(kept)}});
}

Json handle_delete_annotation(state::AppState& st, const Json& args) {
  auto pdf = state::normalize_raw_path(args, "path");
  if (!pdf) return state::mcp_err(kInvalidPath);
  std::string id = state::json_string_or(args, "id");
  // Every record with this id is removed. An id that is not found removes nothing and gets the
  // same answer, so repeating a delete does no harm.
  Json kept = remove_where(st, *pdf, [&](const Json& r) { return state::json_string_or(r, "id") == id; });
  return state::mcp_ok("Deleted annotation.", Json{{"annotations", std::move(kept)}});
}

Json handle_mark_annotations_sent(state::AppState& st, const Json& args) {
  auto pdf = resolve_target_or_last(st, state::json_get(args, "path"));
  if (!pdf) return state::mcp_err(kInvalidPath);
  // Stays empty when "ids" is absent or not an array, which the store takes as all of the PDF's
  // records.
  std::vector<std::string> ids;
  if (const Json* given = state::json_get(args, "ids"); given && given->is_array()) {
    for (const Json& id : *given) {
      if (id.is_string()) ids.push_back(id.get<std::string>());
    }
  }
  Json list = mark_annotations_sent_vec(st, *pdf, ids);
  return state::mcp_ok("Marked annotations as sent.", Json{{"annotations", std::move(list)}});
}

}  // namespace annotations

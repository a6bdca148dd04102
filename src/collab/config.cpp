/*
 * Loads, cleans and stores a settings document with a fixed set of keys. Reading lays the stored
 * values over the defaults; saving reads that result, applies the caller's arguments and writes
 * the whole document back. File access happens under store_lock, while the merging functions in
 * between work on plain values and need no lock.
 */
#include "collab/config.hpp"

#include "core/documents.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"

#include <mutex>

namespace collab {

using state::Json;

namespace {

constexpr size_t kMaxUrlChars = 300;
constexpr size_t kMaxNameChars = 60;
constexpr size_t kMaxRecentRooms = 20;

state::fs::path config_file(const state::AppState& st) { return st.data_dir / "collab_config.json"; }

// These keys are also the filter for stored documents: a key missing here is not read from the
// file.
Json defaults() {
  return Json{{"serverUrl", ""},
              {"displayName", ""},
              {"userColor", kDefaultUserColor},
              {"wasmAssetBaseUrl", ""},
              {"recentRooms", Json::array()}};
}

// Trimmed, every trailing "/" removed, then cut: a cut value may end in "/" again.
std::string clean_url(const std::string& raw) {
  std::string s = state::trim_unicode(raw);
  while (!s.empty() && s.back() == '/') s.pop_back();
  // Cutting comes last, so the limit applies to the cleaned text: "host//" becomes "host", and "/"
  // becomes empty.
  return state::utf8_prefix(s, kMaxUrlChars);
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<std::string> clean_color(const std::string& raw) {
  std::string s = state::trim_unicode(raw);
  // Only the six-digit form passes: "#2563eb" does, "#fff" does not.
  if (s.size() != 7 || s[0] != '#') return std::nullopt;
  for (size_t i = 1; i < 7; ++i)
    if (!is_hex_digit(s[i])) return std::nullopt;
  return s;
}

}  // namespace

// A stored null counts as missing and keeps the default.
Json collab_config_from_document(const std::optional<Json>& doc) {
  Json config = defaults();
  if (doc && doc->is_object()) {
    // Any type is taken as stored; only the room list is checked for its shape.
    for (auto& [key, value] : config.items())
      if (const Json* stored = state::json_get(*doc, key); stored && !stored->is_null()) value = *stored;
  }
  if (!config["recentRooms"].is_array()) config["recentRooms"] = Json::array();
  return config;
}

// Takes the lock itself, and std::mutex is not recursive, so a caller must not already hold
// store_lock.
Json load_collab_config(state::AppState& st) {
  std::lock_guard<std::mutex> guard(st.store_lock);
  return collab_config_from_document(state::load_json_value(config_file(st)));
}

Json apply_collab_settings(Json current, const Json& args) {
  for (const char* key : {"serverUrl", "wasmAssetBaseUrl"})
    if (auto v = state::json_string(args, key)) current[key] = clean_url(*v);
  if (auto v = state::json_string(args, "displayName"))
    current["displayName"] = state::utf8_prefix(state::trim_unicode(*v), kMaxNameChars);
  // A malformed color is ignored and the current one stays; no error is reported.
  if (auto v = state::json_string(args, "userColor"))
    if (auto color = clean_color(*v)) current["userColor"] = *color;
  if (const Json* rooms = state::json_get(args, "recentRooms"); rooms && rooms->is_array()) {
    Json kept = Json::array();
    // The first 20 entries are kept in the given order, so of 25 rooms the last 5 are dropped. An
    // empty array clears the list.
    for (size_t i = 0; i < rooms->size() && i < kMaxRecentRooms; ++i) kept.push_back((*rooms)[i]);
    current["recentRooms"] = std::move(kept);
  }
  return current;
}

Json handle_get_collab_config(state::AppState& st) {
  Json relay = {{"running", false}, {"localUrl", ""}, {"publicUrl", ""}, {"supportedNatively", false}};
  return state::mcp_ok("Loaded collaboration config.", Json{{"config", load_collab_config(st)}, {"relay", relay}});
}

Json handle_save_collab_config(state::AppState& st, const Json& args) {
  // Written back even when nothing changed: that drops foreign keys and nulls from the file.
  Json config = apply_collab_settings(load_collab_config(st), args);
  state::ErrorText err;
  {
    // Taken only after load_collab_config has released the same lock.
    std::lock_guard<std::mutex> guard(st.store_lock);
    err = state::save_json_atomic(config_file(st), config);
  }
  // On a failed write the answer is the error alone, without the config.
  if (err) return state::mcp_err(*err);
  return state::mcp_ok("Saved collaboration config.", Json{{"config", std::move(config)}});
}

}  // namespace collab

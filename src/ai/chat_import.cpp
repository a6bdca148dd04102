#include "ai/chat_import.hpp"

#include "ai/chat_root.hpp"
#include "ai/chat_store.hpp"
#include "ai/thread_id.hpp"
#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

#include <set>

namespace ai {
namespace {

fs::path legacy_dir(const fs::path& data_dir) { return data_dir / "ai_chats"; }

bool has_active(const Json& index) {
  auto active = state::json_string(index, "activeThreadId");
  return active && !active->empty();
}

void set_active_if_none(Json& index, const std::string& id) {
  if (!has_active(index)) index["activeThreadId"] = id;
}

// The conversations of the older index that lie inside the project. Answers whether the
// index on disk changed.
bool import_indexed(const fs::path& data_dir, const fs::path& root, const fs::path& chats, Json& index) {
  std::set<std::string> handled;
  if (const Json* ids = state::json_get(index, "migratedGlobalIds"); ids && ids->is_array())
    for (const Json& id : *ids)
      if (id.is_string()) handled.insert(id.get<std::string>());

  // Read at every request that chooses a conversation: the parse is kept while its bytes stay.
  auto legacy_index = state::load_json_kept(legacy_dir(data_dir) / "index.json");
  const Json* threads = legacy_index ? state::json_get(*legacy_index, "threads") : nullptr;
  if (!threads || !threads->is_array() || threads->empty()) return false;

  bool changed = false;
  for (const Json& entry : *threads) {
    std::string id = safe_thread_id(state::json_string(entry, "id"));
    if (id.empty() || handled.count(id)) continue;
    std::string pdf = state::json_string_or(entry, "pdfPath");
    // Not recorded: the conversation is looked at again once its PDF is inside.
    if (state::is_blank(pdf) || !is_path_inside_dir(pdf, root)) continue;
    if (!state::path_exists(thread_file_path(chats, id))) {
      if (auto thread = load_thread_file(legacy_dir(data_dir), id)) {
        save_thread_file(chats, *thread);
        index = sync_thread_meta(chats, std::move(index), *thread);
        set_active_if_none(index, id);
      }
    }
    // Recorded also when the project had its own file (left as it is) or the older one
    // did not load: either way it is not looked at again.
    handled.insert(id);
    changed = true;
  }
  if (!changed) return false;
  index["migratedGlobalIds"] = Json(handled);  // std::set: ascending byte order
  save_threads_index(chats, index);
  return true;
}

void record_legacy_key(Json& index, const std::string& key) {
  if (!index["migratedLegacyKeys"].is_array()) index["migratedLegacyKeys"] = Json::array();
  index["migratedLegacyKeys"].push_back(key);
}

bool key_recorded(const Json& index, const std::string& key) {
  const Json* keys = state::json_get(index, "migratedLegacyKeys");
  if (!keys || !keys->is_array()) return false;
  for (const Json& k : *keys)
    if (k.is_string() && k.get_ref<const std::string&>() == key) return true;
  return false;
}

// The first user message that says something, trimmed; "" when there is none.
std::string first_user_text(const Json& messages) {
  for (const Json& m : messages) {
    if (state::json_string(m, "role") != std::optional<std::string>("user")) continue;
    std::string text = state::trim_unicode(state::json_string_or(m, "text"));
    if (!text.empty()) return text;
  }
  return "";
}

// The per-PDF chat of the target. Answers whether the index on disk changed.
bool import_per_pdf(const fs::path& data_dir, const fs::path& chats, const fs::path& target, Json& index) {
  std::string key = legacy_chat_key(target);
  if (key_recorded(index, key)) return false;
  fs::path file = legacy_dir(data_dir) / (key + ".json");
  if (!state::is_file(file)) return false;
  auto chat = state::load_json_value(file);
  if (!chat || !chat->is_object()) return false;

  Json messages = keep_newest(std::move((*chat)["messages"]), kMaxThreadMessages);
  Json notes = keep_newest(std::move((*chat)["replyNotes"]), kMaxReplyNotes);
  std::string agy = state::json_string_or(*chat, "agyConversationId");
  if (messages.empty() && notes.empty() && agy.empty()) {
    record_legacy_key(index, key);
    save_threads_index(chats, index);
    return true;
  }

  std::string id = "thr_legacy_" + key;
  fs::path canonical = state::canonical_path(target);
  std::string name = canonical.filename().string();
  if (name.empty() || !state::is_valid_utf8(name)) name = "Imported Chat";

  record_legacy_key(index, key);
  std::optional<Json> thread;
  if (state::path_exists(thread_file_path(chats, id))) {
    // Already here but not recorded (the index was lost or replaced): the file may have
    // grown since, so it is kept as it is and only listed again.
    thread = load_thread_file(chats, id);
  } else {
    double now = state::now_ts_f64();
    thread = Json{
        {"id", id},
        {"title", auto_title_from_text(first_user_text(messages), name)},
        {"pdfPath", state::path_key(canonical)},
        {"pdfName", name},
        {"agyConversationId", agy},
        {"messages", std::move(messages)},
        {"replyNotes", std::move(notes)},
        {"createdAt", now},
        {"updatedAt", now},
    };
    save_thread_file(chats, *thread);
  }
  if (!thread) {
    save_threads_index(chats, index);
    return true;
  }
  set_active_if_none(index, id);
  index = sync_thread_meta(chats, std::move(index), *thread);
  return true;
}

}  // namespace

std::string legacy_chat_key(const fs::path& target) {
  return state::sha16_hex(state::ascii_lower(state::path_key(target)));
}

Json maybe_migrate_global_chats_to_project(const fs::path& data_dir, const fs::path& root, const fs::path& chats,
                                           const std::optional<fs::path>& target, bool* parsed) {
  Json index = load_threads_index(chats, parsed);
  bool written = import_indexed(data_dir, root, chats, index);
  if (target) {
    // The per-PDF step starts from the index as it is on disk now.
    if (written) index = load_threads_index(chats, parsed);
    written = import_per_pdf(data_dir, chats, *target, index) || written;
  }
  if (written) return load_threads_index(chats, parsed);
  return index;
}

}  // namespace ai

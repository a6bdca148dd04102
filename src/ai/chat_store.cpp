#include "ai/chat_store.hpp"

#include "ai/thread_id.hpp"
#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <vector>
#include <system_error>

namespace ai {
namespace {

fs::path threads_dir(const fs::path& chats) { return chats / "threads"; }
fs::path index_file(const fs::path& chats) { return chats / "index.json"; }

// The store's folders must be the project's own: a link named .tavrin, chats or threads (a
// cloned or shared project can hold one) would carry every write out of the project, so
// then nothing is written.
bool store_folders_plain(const fs::path& chats) {
  for (const fs::path& folder : {chats.parent_path(), chats, threads_dir(chats)}) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(folder, ec))) return false;
  }
  return true;
}

// Reading goes the same way: a link among the store's own names would show (and send to a
// provider as history) a file from outside the project. The store's folder and a project's
// .tavrin above it are checked here (the older store's folder lies in the data folder, which
// may itself be reached through a link); every name below the store's folder is opened
// without following a link.
std::optional<Json> load_store_document(const fs::path& chats, const fs::path& rel, state::Kept how = state::Kept::Copy) {
  std::error_code ec;
  auto is_link = [&](const fs::path& p) { return fs::is_symlink(fs::symlink_status(p, ec)); };
  if (is_link(chats)) return std::nullopt;
  if (chats.parent_path().filename() == ".tavrin" && is_link(chats.parent_path())) return std::nullopt;
  return state::load_json_below(chats, rel, how);
}

double number_or(const Json& value, std::string_view key, double fallback) {
  auto n = state::json_number(value, key);
  return n ? *n : fallback;
}

void insert_missing(Json& doc, std::string_view key, Json value) {
  if (!doc.contains(key)) doc[std::string(key)] = std::move(value);
}

// Anything kept under a title key: text is cleaned, anything else is "New Chat".
std::string title_of(const Json& thread) {
  auto title = state::json_string(thread, "title");
  return title ? clean_title(*title) : std::string(kNewChatTitle);
}

// Whole words up to 38 characters, else 36 and the ellipsis.
std::string shorten_title(const std::string& text) {
  if (state::utf8_length(text) <= 38) return text;
  return state::utf8_prefix(text, 36) + "\xE2\x80\xA6";
}

}  // namespace

fs::path chats_dir_of(const fs::path& root) { return root / ".tavrin" / "chats"; }

fs::path project_chats_dir(const fs::path& root) {
  fs::path chats = chats_dir_of(root);
  if (!store_folders_plain(chats)) return chats;
  std::error_code ec;
  fs::create_directories(threads_dir(chats), ec);
  fs::path gitignore = root / ".tavrin" / ".gitignore";
  // symlink_status: a dangling link counts as present, so nothing is written through it.
  if (!fs::exists(fs::symlink_status(gitignore, ec))) (void)state::write_file_bytes(gitignore, "*\n");
  return chats;
}

fs::path thread_file_path(const fs::path& chats, std::string_view safe_id) {
  std::error_code ec;
  if (store_folders_plain(chats)) fs::create_directories(threads_dir(chats), ec);
  return threads_dir(chats) / (std::string(safe_id) + ".json");
}

bool has_thread_file(const fs::path& chats, std::string_view safe_id) {
  return !safe_id.empty() && state::is_file(threads_dir(chats) / (std::string(safe_id) + ".json"));
}

std::optional<Json> load_thread_file(const fs::path& chats, std::optional<std::string_view> id, state::Kept how) {
  std::string safe = safe_thread_id(id);
  if (safe.empty()) return std::nullopt;
  // Reading creates no folder: the older store and a refused request stay untouched.
  auto loaded = load_store_document(chats, fs::path("threads") / (safe + ".json"), how);
  if (!loaded || !loaded->is_object()) return std::nullopt;
  Json thread = std::move(*loaded);
  double now = state::now_ts_f64();
  thread["id"] = safe;
  thread["title"] = title_of(thread);
  for (const char* key : {"pdfPath", "pdfName", "agyConversationId"}) insert_missing(thread, key, "");
  thread["messages"] = keep_newest(std::move(thread["messages"]), kMaxThreadMessages);
  thread["replyNotes"] = keep_newest(std::move(thread["replyNotes"]), kMaxReplyNotes);
  insert_missing(thread, "createdAt", now);
  insert_missing(thread, "updatedAt", now);
  return thread;
}

void save_thread_file(const fs::path& chats, const Json& thread) {
  std::string safe = safe_thread_id(state::json_string(thread, "id"));
  if (safe.empty() || !store_folders_plain(chats)) return;
  (void)state::save_json_atomic(thread_file_path(chats, safe), thread);
}

void remove_thread_file(const fs::path& chats, std::string_view safe_id) {
  if (safe_id.empty() || !store_folders_plain(chats)) return;
  std::error_code ec;
  fs::remove(threads_dir(chats) / (std::string(safe_id) + ".json"), ec);
}

Json load_threads_index(const fs::path& chats, bool* parsed) {
  auto loaded = load_store_document(chats, "index.json");
  const bool whole = loaded && loaded->is_object();
  if (parsed) *parsed = whole;
  Json index = whole ? std::move(*loaded) : Json::object();
  insert_missing(index, "activeThreadId", "");
  insert_missing(index, "threads", Json::array());
  insert_missing(index, "migratedLegacyKeys", Json::array());
  insert_missing(index, "migratedGlobalIds", Json::array());
  return index;
}

void save_threads_index(const fs::path& chats, const Json& index) {
  if (!store_folders_plain(chats)) return;
  (void)state::save_json_atomic(index_file(chats), index);
}

Json thread_meta_from_data(const Json& thread) {
  double now = state::now_ts_f64();
  const Json* messages = state::json_get(thread, "messages");
  auto copied = [&](std::string_view key) {
    const Json* v = state::json_get(thread, key);
    return v ? *v : Json("");
  };
  return Json{
      {"id", safe_thread_id(state::json_string(thread, "id"))},
      {"title", state::json_string_or(thread, "title", std::string(kNewChatTitle))},
      {"pdfPath", copied("pdfPath")},
      {"pdfName", copied("pdfName")},
      {"messageCount", (messages && messages->is_array()) ? messages->size() : 0},
      {"createdAt", number_or(thread, "createdAt", now)},
      {"updatedAt", number_or(thread, "updatedAt", now)},
  };
}

Json index_with_meta(Json index, const Json& thread) {
  Json meta = thread_meta_from_data(thread);
  const std::string& id = meta["id"].get_ref<const std::string&>();
  Json list = Json::array();
  if (const Json* threads = state::json_get(index, "threads"); threads && threads->is_array()) {
    for (const Json& entry : *threads)
      if (safe_thread_id(state::json_string(entry, "id")) != id) list.push_back(entry);
  }
  list.push_back(std::move(meta));
  std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
    return number_or(a, "updatedAt", 0) > number_or(b, "updatedAt", 0);
  });
  index["threads"] = std::move(list);
  return index;
}

Json sync_thread_meta(const fs::path& chats, Json index, const Json& thread) {
  index = index_with_meta(std::move(index), thread);
  // What was written is what a read would give; only a write that did not happen needs one.
  if (!store_folders_plain(chats) || state::save_json_atomic(index_file(chats), index)) return load_threads_index(chats);
  return index;
}

Json save_thread_and_index(const fs::path& chats, const Json& thread, Json index, state::DocumentBatch& batch,
                           state::Target thread_file, state::Target index_doc, state::ErrorText* thread_failed) {
  index = index_with_meta(std::move(index), thread);
  if (!store_folders_plain(chats)) {
    (void)batch.commit();
    if (thread_failed) *thread_failed = "the conversation folder is a symbolic link";
    return load_threads_index(chats);
  }
  std::string safe = safe_thread_id(state::json_string(thread, "id"));
  if (!safe.empty()) batch.add(thread_file_path(chats, safe), thread, thread_file);
  batch.add(index_file(chats), index, index_doc);
  std::vector<state::ErrorText> written = batch.commit();
  // The conversation's file is new to the batch, so it stands just before the index.
  if (thread_failed) *thread_failed = safe.empty() ? state::ErrorText("the conversation has no id") : written[written.size() - 2];
  if (written.back()) return load_threads_index(chats);
  return index;
}

bool list_unlisted_threads(const fs::path& chats, Json& index) {
  if (!store_folders_plain(chats)) return false;
  // At every choice of a conversation, on stores of a thousand: names compared as they come
  // from the folder, without a path made or a file looked at for a listed one.
  std::vector<std::string> unlisted;
  {
    std::unordered_set<std::string_view> listed;  // views into `index`, not changed meanwhile
    if (const Json* threads = state::json_get(index, "threads"); threads && threads->is_array())
      for (const Json& entry : *threads)
        if (const Json* id = state::json_get(entry, "id"); id && id->is_string())
          listed.insert(id->get_ref<const std::string&>());
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(threads_dir(chats).c_str()), ::closedir);
    if (!dir) return false;
    constexpr std::string_view kSuffix = ".json";
    while (const dirent* e = ::readdir(dir.get())) {
      std::string_view name(e->d_name);
      if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) continue;
      std::string_view id = name.substr(0, name.size() - kSuffix.size());
      if (!listed.count(id) && safe_thread_id(id) == id) unlisted.emplace_back(id);
    }
  }
  std::sort(unlisted.begin(), unlisted.end());  // the folder's order is no order
  bool added = false;
  for (const std::string& id : unlisted) {
    if (auto thread = load_thread_file(chats, id)) {
      index = index_with_meta(std::move(index), *thread);
      added = true;
    }
  }
  return added;
}

Json new_thread_payload(const std::optional<fs::path>& document, std::string_view title) {
  double now = state::now_ts_f64();
  std::string pdf_path, pdf_name;
  if (document) {
    fs::path canonical = state::canonical_path(*document);
    pdf_path = state::path_key(canonical);
    std::string name = canonical.filename().string();
    if (state::is_valid_utf8(name)) pdf_name = name;
  }
  return Json{
      {"id", state::new_id("thr_")},
      {"title", clean_title(title)},
      {"pdfPath", pdf_path},
      {"pdfName", pdf_name},
      {"agyConversationId", ""},
      {"messages", Json::array()},
      {"replyNotes", Json::array()},
      {"createdAt", now},
      {"updatedAt", now},
  };
}

std::string clean_title(std::string_view title) {
  // Trimmed again after the cut, so that a cleaned title stays as it is when cleaned again.
  std::string cut = state::trim_unicode(state::utf8_prefix(state::trim_unicode(title), kMaxTitleChars));
  return cut.empty() ? std::string(kNewChatTitle) : cut;
}

std::string auto_title_from_text(std::string_view text, std::string_view fallback) {
  std::string words = state::join_words(text);
  return shorten_title(words.empty() ? std::string(fallback) : words);
}

Json listed_threads(Json index) {
  if (!state::json_get(index, "threads")) return Json::array();
  return std::move(index["threads"]);
}

std::string id_text(const Json& record) { return state::json_string_or(record, "id"); }

Json take_or(Json& record, std::string_view key, Json fallback) {
  if (!state::json_get(record, key)) return fallback;
  return std::move(record[std::string(key)]);
}

Json keep_newest(Json list, size_t n) {
  if (!list.is_array()) return Json::array();
  if (list.size() > n) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(n));
  return list;
}

void append_message(Json& thread, Json message, double now) {
  Json messages = keep_newest(take_or(thread, "messages", Json::array()), kMaxThreadMessages);
  messages.push_back(std::move(message));
  thread["messages"] = keep_newest(std::move(messages), kMaxThreadMessages);
  thread["updatedAt"] = now;
}

}  // namespace ai

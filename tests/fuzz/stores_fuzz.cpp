// The JSON stores that load from disk, each on arbitrary bytes as its file. The first byte
// picks the store:
//   0  annotations.json (with "@PDF@", "@IMG@" and "@DATA@" standing for the open PDF's key,
//      the screenshot folder and the data folder, so that records can name real places)
//   1  a conversation file   2  the conversation index   3  ai_config.json
//   4  collab_config.json
// Each store must load whatever lies there, answer JSON the page can receive, and give the
// same document again after it saved what it loaded. No file outside the screenshot folder
// may be deleted for an annotation or sent as its screenshot.
#include "ai/chat_store.hpp"
#include "ai/http_ai.hpp"
#include "ai/settings.hpp"
#include "ai/thread_id.hpp"
#include "annotations/store.hpp"
#include "collab/config.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform/dialogs.hpp"
#include "platform/secret_store.hpp"
#include "fuzz_files.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
using state::Json;

namespace {

using fuzz_support::replaced;
using fuzz_support::write_file;

fs::path g_base;  // data/, project/, and outside.png beside them
fs::path g_pdf;
fs::path g_chats;
std::shared_ptr<state::AppState> g_state;

// A file that does not parse is moved aside before a save replaces it: clear those away so
// that the folder does not fill up over a run.
void clear_corrupt_copies(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().filename().string().find(".corrupt-") != std::string::npos) fs::remove(entry.path(), ec);
}

// The keyring, in memory.
class MemorySecrets : public platform::SecretStore {
 public:
  state::Result<std::optional<std::string>> lookup(const platform::SecretName& name) override {
    auto it = items_.find(name.scope + "\n" + name.name);
    return state::Result<std::optional<std::string>>::ok(it == items_.end() ? std::nullopt
                                                                            : std::optional<std::string>(it->second));
  }
  state::ErrorText store(const platform::SecretName& name, std::string_view secret) override {
    items_[name.scope + "\n" + name.name] = std::string(secret);
    return std::nullopt;
  }
  state::ErrorText remove(const platform::SecretName& name) override {
    items_.erase(name.scope + "\n" + name.name);
    return std::nullopt;
  }
  void clear() { items_.clear(); }

 private:
  std::map<std::string, std::string> items_;
};
MemorySecrets g_secrets;

// Links in the screenshot folder: one to a file outside it, one to a folder outside it.
// Removing a record's screenshot may remove such a link, never what it leads to.
void make_links() {
  const fs::path shots = g_state->ann_img_dir();
  std::error_code ec;
  if (!fs::is_symlink(shots / "link.png", ec)) fs::create_symlink(g_base / "outside.png", shots / "link.png", ec);
  if (!fs::is_symlink(shots / "out", ec)) fs::create_directory_symlink(g_base, shots / "out", ec);
}

void annotation_store(std::string_view bytes) {
  const fs::path data = g_state->data_dir;
  const fs::path shots = g_state->ann_img_dir();
  std::string text = replaced(std::string(bytes), "@PDF@", state::path_key(g_pdf));
  text = replaced(std::move(text), "@IMG@", state::path_text(shots));
  text = replaced(std::move(text), "@DATA@", state::path_text(data));
  write_file(g_state->ann_file(), text);
  write_file(shots / "shot.png", "png");
  make_links();

  Json all;
  {
    std::lock_guard guard(g_state->store_lock);
    all = annotations::load_all_annotations(*g_state);
    CHECK(all.is_object());
    (void)all.dump();
    annotations::save_all_annotations(data, all);
    CHECK(annotations::load_all_annotations(*g_state) == all);
  }
  const std::string key = state::path_key(g_pdf);
  Json list = annotations::list_annotations_vec(*g_state, g_pdf);
  CHECK(list.is_array() && list == annotations::pdf_list_of(all, key));
  Json sent = annotations::mark_annotations_sent_vec(*g_state, g_pdf, {});
  CHECK(sent.size() == list.size());
  for (const Json& record : sent)
    if (record.is_object()) CHECK(record.at("status") == "sent");
  {
    std::lock_guard guard(g_state->store_lock);
    Json after = annotations::load_all_annotations(*g_state);
    CHECK(after.at(key) == sent);
    for (const auto& [k, v] : all.items())
      if (k != key) CHECK(after.at(k) == v);
  }
  // A chat turn sends the screenshots its annotations name, but only files of the folder.
  const std::string folder = state::path_text(state::canonical_path(shots)) + "/";
  for (const fs::path& png : ai::screenshots_of(sent, data)) CHECK(state::path_text(png).rfind(folder, 0) == 0);
  for (const Json& record : sent) annotations::remove_screenshot_of(*g_state, record);
  CHECK(fs::exists(g_base / "outside.png") && fs::exists(data / "keep.png") && fs::exists(g_base / "project" / "main.tex"));
  clear_corrupt_copies(data);
}

void conversation(std::string_view bytes) {
  write_file(g_chats / "threads" / "t1.json", bytes);
  auto thread = ai::load_thread_file(g_chats, "t1");
  if (!thread) return;
  (void)thread->dump();
  CHECK(thread->at("id") == "t1");
  const std::string& title = thread->at("title").get_ref<const std::string&>();
  CHECK(state::utf8_length(title) >= 1 && state::utf8_length(title) <= ai::kMaxTitleChars);
  CHECK(thread->at("messages").size() <= ai::kMaxThreadMessages);
  CHECK(thread->at("replyNotes").size() <= ai::kMaxReplyNotes);
  ai::save_thread_file(g_chats, *thread);
  CHECK(ai::load_thread_file(g_chats, "t1") == thread);

  Json index = ai::sync_thread_meta(g_chats, ai::load_threads_index(g_chats), *thread);
  size_t found = 0;
  double last = 0;
  const Json& threads = index.at("threads");
  for (size_t i = 0; i < threads.size(); ++i) {
    if (ai::safe_thread_id(state::json_string(threads[i], "id")) == "t1") ++found;
    const Json* at = state::json_get(threads[i], "updatedAt");
    double updated = at && at->is_number() ? at->get<double>() : 0;
    if (i) CHECK(updated <= last);  // newest first
    last = updated;
  }
  CHECK(found == 1);
  clear_corrupt_copies(g_chats / "threads");
  clear_corrupt_copies(g_chats);
}

void conversation_index(std::string_view bytes) {
  write_file(g_chats / "index.json", bytes);
  Json index = ai::load_threads_index(g_chats);
  (void)index.dump();
  for (const char* key : {"activeThreadId", "threads", "migratedLegacyKeys", "migratedGlobalIds"})
    CHECK(index.contains(key));
  ai::save_threads_index(g_chats, index);
  CHECK(ai::load_threads_index(g_chats) == index);
  (void)ai::listed_threads(index).dump();
  clear_corrupt_copies(g_chats);
}

void ai_settings(std::string_view bytes) {
  const fs::path data = g_state->data_dir;
  g_secrets.clear();
  write_file(ai::ai_config_path(data), bytes);
  Json settings = ai::load_ai_config(data, g_secrets);
  (void)settings.dump();
  const Json defaults = ai::default_ai_settings();
  CHECK(settings.size() == defaults.size());
  for (const auto& [key, value] : defaults.items()) CHECK(settings.contains(key));
  const Json& dirs = settings.at("extraDirs");
  CHECK(dirs.is_array() && dirs.size() <= ai::kMaxExtraDirs);
  for (const Json& d : dirs) CHECK(d.is_string() && d.get_ref<const std::string&>().size() <= ai::kMaxExtraDirBytes);
  for (const Json& d : dirs) CHECK(fs::path(d.get<std::string>()).is_absolute());
  // Saving nothing new writes the settings in their normal form, which loads as it was.
  CHECK(ai::save_ai_settings(data, Json::object(), g_secrets).empty());
  CHECK(ai::load_ai_config(data, g_secrets) == settings);

  // The same document as the settings dialog's arguments: the file never holds a key once
  // the keyring took it, and folders given on a save are folders that exist.
  auto args = state::parse_json(bytes);
  // Every store writes through the pretty writer: byte for byte nlohmann's indented dump.
  if (args) CHECK(state::dump_pretty(*args) == args->dump(2, ' ', false, Json::error_handler_t::replace));
  if (args && args->is_object()) {
    CHECK(ai::save_ai_settings(data, *args, g_secrets).empty());
    auto written = state::load_json_value(ai::ai_config_path(data));
    CHECK(written && written->is_object());
    for (const ai::ProviderKeySlot& slot : ai::kProviderKeySlots) CHECK(written->at(slot.key) == "");
    Json saved = ai::load_ai_config(data, g_secrets);
    if (const Json* given = state::json_get(*args, "extraDirs"); given && given->is_array())
      for (const Json& d : saved.at("extraDirs")) CHECK(fs::is_directory(d.get<std::string>()));
  }
  clear_corrupt_copies(data);
}

void collab_settings(std::string_view bytes) {
  write_file(g_state->data_dir / "collab_config.json", bytes);
  Json config = collab::load_collab_config(*g_state);
  (void)config.dump();
  CHECK(config.at("recentRooms").is_array());
  Json saved = collab::handle_save_collab_config(*g_state, Json::object());
  (void)saved.dump();
  CHECK(collab::load_collab_config(*g_state) == config);
  clear_corrupt_copies(g_state->data_dir);

  // The same document as the page's arguments: what it sets is bounded as promised.
  auto args = state::parse_json(bytes);
  if (!args || !args->is_object()) return;
  (void)collab::handle_save_collab_config(*g_state, *args).dump();
  Json after = collab::load_collab_config(*g_state);
  if (state::json_string(*args, "displayName"))
    CHECK(state::utf8_length(after.at("displayName").get<std::string>()) <= 60);
  for (const char* key : {"serverUrl", "wasmAssetBaseUrl"})
    if (state::json_string(*args, key)) CHECK(state::utf8_length(after.at(key).get<std::string>()) <= 300);
  if (const Json* rooms = state::json_get(*args, "recentRooms"); rooms && rooms->is_array())
    CHECK(after.at("recentRooms").size() <= 20);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_base = fuzz_support::scratch_folder("stores");
  g_state = state::AppState::create(g_base / "data", std::nullopt, platform::no_dialogs());
  fs::create_directories(g_base / "project");
  write_file(g_base / "project" / "main.tex", "\\documentclass{article}\n");
  g_pdf = g_base / "project" / "main.pdf";
  write_file(g_pdf, "%PDF-1.5\n");
  write_file(g_base / "outside.png", "png");
  write_file(g_base / "data" / "keep.png", "png");
  g_chats = ai::project_chats_dir(g_base / "project");
  fs::create_directories(g_chats / "threads");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: annotation_store(rest); break;
    case 1: conversation(rest); break;
    case 2: conversation_index(rest); break;
    case 3: ai_settings(rest); break;
    default: collab_settings(rest); break;
  }
  return 0;
}

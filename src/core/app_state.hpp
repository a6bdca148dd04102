// The one application state of the back end, shared by the command channel and the jobs.
#pragma once

#include "core/ai_job.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include "core/paths.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

// Defined by the platform layer; the core only holds the one the program was started with.
namespace platform {
class Dialogs;
}

namespace state {

struct AgyModelsCache {
  std::string program;
  double fetched_at = 0;
  Json models = Json::array();
};

struct QuotaCache {
  double fetched_at = 0;
  Json answer;
};

class AppState {
 public:
  // Creates the data folder with annotations/, snapshots/ and writing_styles/ (failures
  // ignored) and reads no file. `dialogs` is never null: a state without a window gets
  // platform::no_dialogs().
  static std::shared_ptr<AppState> create(fs::path data_dir, std::optional<fs::path> initial_target,
                                          std::shared_ptr<platform::Dialogs> dialogs);

  const fs::path data_dir;

  // Serialises read-modify-write cycles of the data folder's documents; never held with
  // another lock of the state.
  std::mutex store_lock;
  // The same for the project conversation files and the usage statistics.
  std::mutex ai_store_lock;

  Locked<std::unordered_map<std::string, AiJob>> jobs;
  Locked<std::unordered_map<std::string, CancelFlag>> cancel_flags;
  Locked<std::string> active_thread_id;
  Locked<std::optional<AgyModelsCache>> agy_models_cache;
  Locked<std::optional<fs::path>> initial_target;
  // A start-up argument that named nothing openable (a path key); the start-up payload says so.
  Locked<std::optional<std::string>> ignored_target;
  Locked<std::optional<std::string>> current_pdf;       // a path key
  Locked<std::optional<std::string>> workspace_folder;  // a path key
  Locked<AiJob> style_job;
  Locked<std::optional<CancelFlag>> style_cancel;
  Locked<std::optional<QuotaCache>> quota_cache;

  // Native dialogs: the window's in the program, scripted answers in the test host.
  const std::shared_ptr<platform::Dialogs> dialogs;

  // state.json with last_pdf, recent_pdfs and search_roots defaulted. Takes no lock.
  // `parsed`, when given, tells whether the file was read and parsed as JSON.
  Json load_state(bool* parsed = nullptr);
  // Writes state.json; a failure is dropped. `read_parsed`: the caller read it under
  // store_lock and it parsed, so it need not be read again before it is replaced.
  void save_state(const Json& doc, bool read_parsed = false);
  // Records an opened PDF as last and most recent; takes store_lock.
  void record_pdf(const fs::path& path);
  // Puts `key` first in the list under `list_key`, keeping other existing entries, cut to `cap`.
  static void push_recent(Json& doc, const std::string& list_key, const std::string& key, size_t cap);

  fs::path state_file() const { return data_dir / "state.json"; }
  fs::path ann_file() const { return data_dir / "annotations.json"; }
  fs::path ann_img_dir() const { return data_dir / "annotations"; }

  Json get_editor_prefs();
  Json save_editor_prefs(const Json& input);

 private:
  AppState(fs::path data_dir, std::optional<fs::path> initial_target,
           std::shared_ptr<platform::Dialogs> dialogs);
};

using SharedState = std::shared_ptr<AppState>;

}  // namespace state

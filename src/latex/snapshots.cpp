#include "latex/snapshots.hpp"

#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "latex/compile.hpp"
#include "latex/pdf_store.hpp"
#include "latex/project.hpp"
#include "latex/tool_args.hpp"
#include "latex/write_lock.hpp"

#include <cmath>
#include <mutex>
#include <system_error>
#include <vector>

namespace latex {

using state::Json;

namespace {

fs::path store_file(const state::AppState& st) { return st.data_dir / "snapshots.json"; }
// The text of a snapshot id, or nothing for an id that is no plain file name: the ids come
// back from the stored document, and one edited to hold a slash or ".." must not reach a
// file outside the snapshot folder.
std::optional<fs::path> text_file(const state::AppState& st, std::string_view id) {
  if (!state::is_plain_id(id)) return std::nullopt;
  return st.data_dir / "snapshots" / (std::string(id) + ".txt");
}

void remove_text(const state::AppState& st, std::string_view id) {
  std::error_code ec;
  if (auto file = text_file(st, id)) fs::remove(*file, ec);
}

std::string make_id(double now) {
  long long secs = now > 0 ? static_cast<long long>(std::floor(now)) : 0;
  return "snap_" + std::to_string(secs) + "_" + state::uuid_hex_prefix(6);
}

}  // namespace

std::optional<Json> save_snapshot(state::AppState& st, const fs::path& pdf, std::string_view rel_path,
                                  std::string_view content, std::string_view reason, std::string_view author,
                                  double min_interval) {
  std::string key = state::path_key(pdf);
  std::lock_guard lock(st.store_lock);
  Json doc = state::load_json_dict(store_file(st));
  Json list = records_of(doc, key);
  double now = state::now_ts_f64();
  std::string hash = state::sha16_hex(content);

  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const Json* rel = state::json_get(*it, "relPath");
    if (!rel || !rel->is_string() || rel->get<std::string>() != rel_path) continue;
    const Json* h = state::json_get(*it, "hash");
    if (h && h->is_string() && h->get<std::string>() == hash) return std::nullopt;
    double created = state::json_number(*it, "createdAt").value_or(0.0);
    if (min_interval > 0 && min_interval > now - created) return std::nullopt;
    break;
  }

  std::string id = make_id(now);
  if (state::write_file_bytes(*text_file(st, id), content)) return std::nullopt;
  Json record = {{"id", id},
                 {"relPath", std::string(rel_path)},
                 {"hash", hash},
                 {"size", content.size()},
                 {"reason", std::string(reason)},
                 {"author", std::string(author)},
                 {"createdAt", now}};
  list.push_back(record);
  std::vector<std::string> dropped;
  while (list.size() > kMaxSnapshotsPerPdf) {
    const Json* old_id = state::json_get(list.front(), "id");
    if (old_id && old_id->is_string()) dropped.push_back(old_id->get<std::string>());
    list.erase(list.begin());
  }
  doc[key] = std::move(list);
  // Texts go only once the document no longer names them: a crash in between leaves a
  // text nobody lists, never a listed snapshot without its text.
  if (state::save_json_atomic(store_file(st), doc)) {
    // Unlisted, the new text would only take room: the write failed as a whole.
    remove_text(st, id);
    return std::nullopt;
  }
  for (const std::string& id : dropped) remove_text(st, id);
  return record;
}

bool keep_in_snapshot(state::AppState& st, const fs::path& pdf, std::string_view rel_path, std::string_view content,
                      std::string_view reason, std::string_view author) {
  if (save_snapshot(st, pdf, rel_path, content, reason, author, 0)) return true;
  std::string key = state::path_key(pdf);
  std::lock_guard lock(st.store_lock);
  Json list = records_of(state::load_json_dict(store_file(st)), key);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (state::json_string(*it, "relPath") != rel_path) continue;
    return state::json_string(*it, "hash") == state::sha16_hex(content);
  }
  return false;
}

Json list_snapshots(state::AppState& st, const fs::path& pdf, std::string_view rel_path) {
  Json list;
  {
    std::lock_guard lock(st.store_lock);
    list = records_of(state::load_json_dict(store_file(st)), state::path_key(pdf));
  }
  if (!rel_path.empty()) {
    Json kept = Json::array();
    for (auto& r : list) {
      const Json* rel = state::json_get(r, "relPath");
      if (rel && rel->is_string() && rel->get<std::string>() == rel_path) kept.push_back(std::move(r));
    }
    list = std::move(kept);
  }
  return newest_first(std::move(list));
}

Json handle_list_tex_snapshots(state::AppState& st, const Json& args) {
  auto pdf = pdf_arg(args);
  if (!pdf) return state::mcp_err(kInvalidPdfPath);
  Json list = list_snapshots(st, *pdf, text_arg(args, "relPath"));
  std::string message = std::to_string(list.size()) + " snapshot(s).";
  return state::mcp_ok(message, Json{{"snapshots", std::move(list)}});
}

Json handle_restore_tex_snapshot(state::AppState& st, const Json& args) {
  auto pdf = project_pdf_arg(args);
  if (!pdf) return state::mcp_err(kInvalidPdfPath);
  std::string id = text_arg(args, "snapshotId");
  Json record;
  {
    std::lock_guard lock(st.store_lock);
    record = find_by_id(records_of(state::load_json_dict(store_file(st)), state::path_key(*pdf)), id);
  }
  if (record.is_null()) return state::mcp_err("Snapshot not found: " + id);
  // Kept byte for byte: a snapshot of a file that was not UTF-8 gives those bytes back.
  auto file = text_file(st, id);
  auto text = file ? state::read_file_bytes(*file) : state::Result<std::string>::fail("");
  if (!text) return state::mcp_err("Snapshot file missing on disk.");
  auto target = resolve_project_file(*pdf, state::json_string_or(record, "relPath"), true);
  if (!target) return state::mcp_err(target.error());

  {
    ProjectWriteLock writing;
    if (auto current = existing_file_bytes(target->abs))
      save_snapshot(st, *pdf, target->rel, *current, "before_restore", "host", 0);
    if (auto err = write_project_text(*target, *text)) return state::mcp_err(*err);
  }

  std::error_code ec;
  auto size = fs::file_size(target->abs, ec);
  Json compile = nullptr;
  if (unless_false(args, "recompile")) compile = compile_project_latex(*pdf, "auto", std::nullopt).to_json();
  Json result = {{"restored", true},
                 {"relPath", target->rel},
                 {"content", state::utf8_lossy(*text)},
                 {"mtime", state::mtime_f64(target->abs)},
                 {"size", ec ? 0 : size},
                 {"hash", state::sha16_hex(*text)},
                 {"compileResult", std::move(compile)}};
  return state::mcp_ok("Restored snapshot " + id + " -> " + target->rel + ".", std::move(result));
}

}  // namespace latex

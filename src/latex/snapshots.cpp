#include "latex/snapshots.hpp"

#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "latex/compile.hpp"
#include "latex/pdf_store.hpp"
#include "latex/others_writes.hpp"
#include "latex/project.hpp"
#include "latex/tool_args.hpp"
#include "latex/write_lock.hpp"

#include <cmath>
#include <mutex>
#include <set>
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

// What became of one text the store was asked to keep.
enum class Outcome { Made, Unchanged, TooSoon, Failed };

// Drops the oldest records past the cap, passing over each file's newest one; gives the
// ids of the records dropped.
std::vector<std::string> trim_to_cap(Json& list) {
  if (list.size() <= kMaxSnapshotsPerPdf) return {};
  std::vector<bool> newest_of_its_file(list.size(), false);
  std::set<std::string> seen;
  for (size_t i = list.size(); i-- > 0;) {
    auto rel = state::json_string(list[i], "relPath");
    if (rel && seen.insert(*rel).second) newest_of_its_file[i] = true;
  }
  size_t excess = list.size() - kMaxSnapshotsPerPdf;
  std::vector<std::string> dropped;
  Json kept = Json::array();
  for (size_t i = 0; i < list.size(); ++i) {
    if (excess > 0 && !newest_of_its_file[i]) {
      --excess;
      if (auto id = state::json_string(list[i], "id")) dropped.push_back(*id);
      continue;
    }
    kept.push_back(std::move(list[i]));
  }
  list = std::move(kept);
  return dropped;
}

struct Saved {
  std::vector<Outcome> outcomes;  // one per text
  std::vector<Json> records;      // the record of each text made, null for the others
};

// Every text of `texts` in one read-modify-write of the store, under the store lock.
Saved save_all(state::AppState& st, const fs::path& pdf, const std::vector<SnapshotText>& texts,
               std::string_view reason, std::string_view author, double min_interval) {
  Saved out{std::vector<Outcome>(texts.size(), Outcome::Failed), std::vector<Json>(texts.size())};
  std::string key = state::path_key(pdf);
  std::lock_guard lock(st.store_lock);
  Json doc = state::load_json_dict(store_file(st));
  Json list = records_of(doc, key);
  double now = state::now_ts_f64();
  std::vector<size_t> made;

  for (size_t i = 0; i < texts.size(); ++i) {
    const SnapshotText& t = texts[i];
    std::string hash = state::sha16_hex(t.content);
    std::optional<Outcome> skip;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      const Json* rel = state::json_get(*it, "relPath");
      if (!rel || !rel->is_string() || rel->get<std::string>() != t.rel_path) continue;
      const Json* h = state::json_get(*it, "hash");
      if (h && h->is_string() && h->get<std::string>() == hash) skip = Outcome::Unchanged;
      else if (min_interval > 0 && min_interval > now - state::json_number(*it, "createdAt").value_or(0.0))
        skip = Outcome::TooSoon;
      break;
    }
    if (skip) {
      out.outcomes[i] = *skip;
      continue;
    }
    std::string id = make_id(now);
    if (state::write_file_bytes(*text_file(st, id), t.content)) continue;
    Json record = {{"id", id},
                   {"relPath", t.rel_path},
                   {"hash", hash},
                   {"size", t.content.size()},
                   {"reason", std::string(reason)},
                   {"author", std::string(author)},
                   {"createdAt", now}};
    list.push_back(record);
    out.records[i] = std::move(record);
    out.outcomes[i] = Outcome::Made;
    made.push_back(i);
  }
  if (made.empty()) return out;

  std::vector<std::string> dropped = trim_to_cap(list);
  doc[key] = std::move(list);
  // Texts go only once the document no longer names them: a crash in between leaves a
  // text nobody lists, never a listed snapshot without its text.
  if (state::save_json_atomic(store_file(st), doc)) {
    // Unlisted, the new texts would only take room: the writes failed as a whole.
    for (size_t i : made) {
      remove_text(st, out.records[i]["id"].get<std::string>());
      out.outcomes[i] = Outcome::Failed;
      out.records[i] = nullptr;
    }
    return out;
  }
  std::set<std::string> gone(dropped.begin(), dropped.end());
  for (size_t i : made)
    if (gone.count(out.records[i]["id"].get<std::string>())) {
      // A later text of the same file in this batch took its place.
      out.outcomes[i] = Outcome::Failed;
      out.records[i] = nullptr;
    }
  for (const std::string& old : dropped) remove_text(st, old);
  return out;
}

}  // namespace

std::optional<Json> save_snapshot(state::AppState& st, const fs::path& pdf, std::string_view rel_path,
                                  std::string_view content, std::string_view reason, std::string_view author,
                                  double min_interval) {
  Saved saved = save_all(st, pdf, {SnapshotText{std::string(rel_path), std::string(content)}}, reason, author,
                         min_interval);
  if (saved.outcomes[0] != Outcome::Made) return std::nullopt;
  return std::move(saved.records[0]);
}

std::vector<bool> keep_in_snapshots(state::AppState& st, const fs::path& pdf, const std::vector<SnapshotText>& texts,
                                    std::string_view reason, std::string_view author) {
  Saved saved = save_all(st, pdf, texts, reason, author, 0);
  std::vector<bool> kept;
  for (Outcome o : saved.outcomes) kept.push_back(o == Outcome::Made || o == Outcome::Unchanged);
  return kept;
}

bool keep_in_snapshot(state::AppState& st, const fs::path& pdf, std::string_view rel_path, std::string_view content,
                      std::string_view reason, std::string_view author) {
  return keep_in_snapshots(st, pdf, {SnapshotText{std::string(rel_path), std::string(content)}}, reason, author)[0];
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
    if (auto err = replace_project_text(st, *pdf, *target, *text, "before_restore", "host")) return state::mcp_err(*err);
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

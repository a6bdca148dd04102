/*
 * Lists the models Codex offers as {id, label} JSON and picks the model id for a run. Cache files
 * are tried first, and each parsed document passes through codex_catalog_from_document, which
 * filters and orders its entries. When no cache file yields an entry, codex_model_catalog asks the
 * program itself and keeps the answer in one process-wide slot guarded by its mutex.
 * resolve_codex_effective_model works from the cache files and config.toml alone and starts no
 * process.
 */
#include "cli_providers/codex_models.hpp"

#include "cli_providers/command.hpp"
#include "cli_providers/tree_walk.hpp"
#include "core/command_thread.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>

namespace cli_providers {
namespace {

using state::Json;

// A model on its way to the sorted list: `value` is already the finished output, and the other two
// are sort keys that never reach it.
struct Entry {
  int64_t priority;
  size_t position;
  Json value;
};

// The cache files of `dir` itself (links to files count), newest first.
std::vector<FoundFile> cache_files(const fs::path& dir) {
  std::vector<FoundFile> files;
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return files;
  // Stepping with an error code instead of an exception means that a failure halfway keeps the
  // files found so far.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // "models_cache.json" and "models_cache_2.json" pass; "models_cache.json.tmp" does not.
    if (!state::is_valid_utf8(name) || !state::starts_with(name, "models_cache") || !state::ends_with(name, ".json"))
      continue;
    std::error_code tec;
    if (!fs::is_regular_file(it->path(), tec)) continue;
    auto t = fs::last_write_time(it->path(), tec);
    // A file whose time cannot be read stays a candidate, dated at the Unix epoch and flagged by
    // the false third member.
    if (tec) t = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    files.push_back({it->path(), t, !tec});
  }
  sort_newest_first(files);
  return files;
}

// A member's trimmed text, or "" when it is not text.
std::string member_text(const Json* member) {
  if (!member || !member->is_string()) return "";
  return state::trim_unicode(member->get_ref<const std::string&>());
}

std::vector<Entry> entries_of(const Json& models) {
  std::vector<Entry> out;
  std::set<std::string> seen;
  for (size_t pos = 0; pos < models.size(); ++pos) {
    const Json& el = models[pos];
    if (!el.is_object()) continue;
    std::string visibility = state::json_string_or(el, "visibility", "list");
    std::string vis = state::ascii_lower(visibility);
    // Hidden entries leave before their id is recorded, so a later visible entry with the same id
    // is still taken.
    if (vis == "hide" || vis == "hidden") continue;
    // Presence decides, not content: an entry whose `slug` is blank or not text is dropped even if
    // it has a good `id`.
    const Json* idm = el.contains("slug") ? state::json_get(el, "slug") : state::json_get(el, "id");
    std::string id = member_text(idm);
    // For a repeated id the first entry in the document wins, even when a later one has a better
    // priority.
    if (id.empty() || !seen.insert(id).second) continue;
    const Json* labelm = el.contains("display_name") ? state::json_get(el, "display_name") : state::json_get(el, "title");
    std::string label = member_text(labelm);
    if (label.empty()) label = id;
    // Stays 999 when the priority is missing, fractional, text, or too large for int64_t, such as
    // 9223372036854775808.
    int64_t priority = 999;
    if (const Json* p = state::json_get(el, "priority")) {
      // Unsigned is tested first because is_number_integer() is true for unsigned numbers too, and
      // would let an oversized one through to the signed conversion.
      if (p->is_number_unsigned()) {
        if (p->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) priority = p->get<int64_t>();
      } else if (p->is_number_integer()) {
        priority = p->get<int64_t>();
      }
    }
    out.push_back({priority, pos, Json{{"id", id}, {"label", label}}});
  }
  return out;
}

// What the program printed for one program file, known by its size and time.
struct BundledCatalog {
  // Guards `key` and `catalog`, which must change together. There is one slot, so another program
  // file's answer replaces this one.
  std::mutex mutex;
  std::string key;
  Json catalog = Json::array();
};

BundledCatalog& bundled_catalog() {
  static BundledCatalog cache;
  return cache;
}

// Links are resolved first, so a link moved to another version gives a new identity. Nothing when
// the path does not resolve or its size or time cannot be read.
std::optional<std::string> program_identity(const std::string& codex_path) {
  std::error_code ec;
  fs::path real = fs::canonical(codex_path, ec);
  if (ec) return std::nullopt;
  auto size = fs::file_size(real, ec);
  if (ec) return std::nullopt;
  auto time = fs::last_write_time(real, ec);
  if (ec) return std::nullopt;
  return state::path_key(real) + "|" + std::to_string(size) + "|" + std::to_string(time.time_since_epoch().count());
}

// A failed run, unreadable output and a catalog without usable entries all come back as [].
Json run_bundled_catalog(const std::string& codex_path) {
  platform::ProcessSpec spec = build_cli_command(codex_path, codex_bundled_catalog_args());
  spec.timeout = std::chrono::seconds(15);
  spec.max_output_bytes = 16u << 20;
  state::hand_off_command_thread();  // the commands behind this one need not wait for it
  platform::ProcessResult run = platform::run_process(spec);
  if (!run.success()) return Json::array();
  auto doc = state::parse_json(run.out);
  return doc ? codex_catalog_from_document(*doc) : Json::array();
}

}  // namespace

fs::path codex_home_dir() { return state::codex_home_dir(state::home_dir()); }

Json codex_catalog_from_document(const Json& doc) {
  Json result = Json::array();
  // Points into `doc`, so nothing is copied before the entries are filtered.
  const Json* models = nullptr;
  if (const Json* m = state::json_get(doc, "models"); m && m->is_array())
    models = m;
  else if (doc.is_array())
    models = &doc;
  if (!models || models->empty()) return result;
  std::vector<Entry> entries = entries_of(*models);
  // Lower priorities come first and equal ones keep document order: priorities 5, none, 5 at
  // positions 0, 1, 2 come out as 0, 2, 1, since none counts as 999.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.position < b.position;
  });
  for (Entry& e : entries) result.push_back(std::move(e.value));
  return result;
}

Json scan_codex_models_from_dir(const fs::path& dir) {
  if (!state::is_dir(dir)) return Json::array();
  for (const FoundFile& file : cache_files(dir)) {
    auto doc = state::load_json_value(file.path);
    // A broken or empty newer file does not end the search; the next older one is tried.
    if (!doc) continue;
    Json entries = codex_catalog_from_document(*doc);
    if (!entries.empty()) return entries;
  }
  return Json::array();
}

std::vector<std::string> codex_bundled_catalog_args() { return {"debug", "models", "--bundled"}; }

Json codex_model_catalog(const fs::path& codex_home, const std::string& codex_path) {
  Json cached = scan_codex_models_from_dir(codex_home);
  if (!cached.empty() || codex_path.empty()) return cached;
  auto identity = program_identity(codex_path);
  if (!identity) return cached;
  BundledCatalog& cache = bundled_catalog();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    // The stored answer may be [] as well: the program is not asked again until its file changes.
    if (cache.key == *identity) return cache.catalog;
  }
  // Asked without the lock, which a command would otherwise wait on before it could hand its
  // thread on: two first callers may each ask the program, and the answers are the same.
  Json catalog = run_bundled_catalog(codex_path);
  // The identity was taken before the run, so if the program file was replaced meanwhile, the next
  // call sees a different key and asks again.
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.catalog = catalog;
  cache.key = *identity;
  return catalog;
}

std::optional<std::string> resolve_codex_effective_model(std::string_view requested, const fs::path& codex_home) {
  std::string wanted = state::trim_unicode(requested);
  // An explicit request is returned without checking it against the catalog.
  if (!wanted.empty()) return wanted;
  Json catalog = scan_codex_models_from_dir(codex_home);
  if (catalog.empty()) return std::nullopt;
  std::string first = catalog[0]["id"].get<std::string>();
  if (state::is_blank(first)) return std::nullopt;
  auto text = state::read_text_file(codex_home / "config.toml");
  if (!text) return first;
  for (std::string_view raw : state::split_lines(*text)) {
    std::string line = state::trim_unicode(raw);
    if (line.empty() || line[0] == '#') continue;
    // The first table header ends the top level, so a `model` inside a table is not considered.
    if (line[0] == '[') break;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The whole key must match: `model_provider` is passed over.
    if (state::trim_unicode(std::string_view(line).substr(0, eq)) != "model") continue;
    std::string_view value = std::string_view(line).substr(eq + 1);
    // `model = "m1" # note` loses the note here, then its blanks, then its quotes, which leaves
    // m1. The cut is at the first '#', even one inside quotes.
    if (size_t hash = value.find('#'); hash != std::string_view::npos) value = value.substr(0, hash);
    std::string v = state::trim_unicode(value);
    auto strip = [&](char q) {
      size_t b = 0, e = v.size();
      while (b < e && v[b] == q) ++b;
      while (e > b && v[e - 1] == q) --e;
      v = v.substr(b, e - b);
    };
    strip('"');
    strip('\'');
    v = state::trim_unicode(v);
    if (v.empty()) continue;
    // A configured model found in the catalog needs no override, so nothing is returned and
    // config.toml's choice stands. With m1 configured and only m2 and m3 listed, the result is m2.
    for (const Json& entry : catalog)
      if (state::iequals_ascii(entry["id"].get<std::string>(), v)) return std::nullopt;
    return first;
  }
  return first;
}

}  // namespace cli_providers

/*
 * Opens, re-lists and closes a workspace folder, updating the in-memory slots and the saved state
 * document. An open, from a typed path or the folder dialog, ends in
 * open_workspace_folder_with_preferred, which checks the folder, saves it as last used, scans it
 * and opens one PDF through handle_open_pdf. A refresh only scans and reports, leaving slots and
 * document alone. Both functions here that edit the document load, change and save it under
 * store_lock.
 */
#include "files/workspace_tools.hpp"

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "files/pdf_entry.hpp"
#include "files/pdf_tools.hpp"
#include "files/workspace_scan.hpp"
#include "platform/dialogs.hpp"

#include <algorithm>

namespace files {
namespace {

using state::Json;

// The newly opened folder counts towards this, so at most nine older roots stay beside it.
constexpr size_t kSearchRootsCap = 10;

// Folder depth of a listing entry, read from its label: "out/fig/a.pdf" gives 2, "a.pdf" gives 0.
size_t slash_count(const Json& entry) {
  std::string label = state::json_string_or(entry, "label");
  return static_cast<size_t>(std::count(label.begin(), label.end(), '/'));
}

bool is_main_pdf(const Json& entry) { return state::iequals_ascii(state::json_string_or(entry, "name"), "main.pdf"); }

// Opening a folder puts it first among the search roots. Unlike record_pdf, duplicates
// among the older entries stay as they were.
void remember_folder(state::AppState& st, const std::string& key) {
  // Held from load to save, so that another writer using store_lock cannot change the document in
  // between and have that change overwritten.
  std::lock_guard<std::mutex> guard(st.store_lock);
  bool parsed = false;
  Json doc = st.load_state(&parsed);
  Json roots = Json::array({key});
  if (const Json* old = state::json_get(doc, "search_roots"); old && old->is_array()) {
    for (const Json& item : *old) {
      if (roots.size() >= kSearchRootsCap) break;
      if (!item.is_string()) continue;
      const std::string& text = item.get_ref<const std::string&>();
      // Folders that no longer exist drop out here, and the key is skipped because it already
      // stands first.
      if (text != key && state::path_exists(text)) roots.push_back(text);
    }
  }
  doc["search_roots"] = std::move(roots);
  doc["last_workspace_folder"] = key;
  st.save_state(doc, parsed);
}

// Finds the preferred file in the listing by comparison_key rather than by raw text. A file that
// is gone, or that the scan did not list, gives nothing, and the caller falls back to
// best_pdf_index.
std::optional<size_t> preferred_index(const Json& pdfs, const std::optional<fs::path>& preferred) {
  if (!preferred || !state::is_file(*preferred)) return std::nullopt;
  std::string key = state::path_key(*preferred);
  for (size_t i = 0; i < pdfs.size(); ++i) {
    if (comparison_key(state::json_string_or(pdfs[i], "path")) == comparison_key(key)) return i;
  }
  return std::nullopt;
}

// The false cancelled flag sets this apart from a dismissed dialog, which answers cancelled true
// and no error.
Json folder_not_found(const std::string& shown) {
  return Json{{"cancelled", false}, {"error", "Folder not found: " + shown}};
}

}  // namespace

// Keeps a running best and compares name, then depth, then mtime, each rule deciding only when
// those before it tie. So "out/main.pdf" beats "a.pdf" although it is deeper, and "a.pdf" beats a
// newer "out/b.pdf".
std::optional<size_t> best_pdf_index(const Json& pdfs) {
  if (pdfs.empty()) return std::nullopt;
  size_t best = 0;
  for (size_t i = 1; i < pdfs.size(); ++i) {
    bool main_i = is_main_pdf(pdfs[i]), main_b = is_main_pdf(pdfs[best]);
    if (main_i != main_b) {
      if (main_i) best = i;
      continue;
    }
    size_t depth_i = slash_count(pdfs[i]), depth_b = slash_count(pdfs[best]);
    if (depth_i != depth_b) {
      if (depth_i < depth_b) best = i;
      continue;
    }
    double t_i = state::json_number(pdfs[i], "mtime").value_or(0);
    double t_b = state::json_number(pdfs[best], "mtime").value_or(0);
    // Strictly newer: on equal times the entry listed earlier stays, and a missing mtime counts as
    // 0.
    if (t_i > t_b) best = i;
  }
  return best;
}

Json open_workspace_folder_with_preferred(state::AppState& st, const fs::path& folder,
                                          const std::optional<fs::path>& preferred) {
  fs::path root = state::canonical_path(folder);
  // Checked before anything is stored, so a missing folder leaves the open workspace and the saved
  // roots as they were.
  if (!state::is_dir(root)) return folder_not_found(state::path_text(root));
  std::string key = state::path_key(root);
  remember_folder(st, key);

  WorkspaceListing listing = scan_workspace_folder(root);
  st.workspace_folder.set(key);
  std::string folder_name = file_name_or(root, key);

  Json payload{{"cancelled", false},
               {"folderPath", key},
               {"folderName", folder_name},
               {"pdfs", listing.pdfs},
               {"workspaceTexFiles", listing.tex_files},
               {"workspaceFolder",
                Json{{"path", key}, {"name", folder_name}, {"pdfs", listing.pdfs}, {"texFiles", listing.tex_files}}},
               {"path", nullptr},
               {"annotations", Json::array()},
               {"editorPrefs", st.get_editor_prefs()}};

  std::optional<size_t> choice = preferred_index(listing.pdfs, preferred);
  if (!choice) choice = best_pdf_index(listing.pdfs);
  if (!choice) {
    st.current_pdf.set(std::nullopt);
    return payload;
  }
  Json opened = handle_open_pdf(st, Json{{"path", listing.pdfs[*choice]["path"]}});
  if (const Json* sc = state::json_get(opened, "structuredContent"); sc && sc->is_object()) {
    for (const char* k : {"path", "name", "size", "mtime", "annotations", "editorPrefs"}) {
      if (const Json* v = state::json_get(*sc, k)) payload[k] = *v;
    }
  }
  return payload;
}

Json handle_open_local_folder(state::AppState& st, const Json& args) {
  auto typed = state::json_string(args, "folderPath");
  std::string trimmed = typed ? state::trim_unicode(*typed) : std::string();
  if (!trimmed.empty()) {
    Json typed_path(trimmed);
    auto p = state::normalize_raw_path(&typed_path);
    if (!p || !state::is_dir(*p)) return state::bare_ok(folder_not_found(trimmed));
    return state::bare_ok(open_workspace_folder_with_preferred(st, *p, std::nullopt));
  }

  platform::DialogRequest request;
  request.title = "Open Workspace Folder \u2014 Tavrin";
  {
    // The guards end with this block: pick_folder waits for the user, and the open that follows
    // sets workspace_folder itself, so neither should run with them held.
    auto workspace = st.workspace_folder.lock();
    if (*workspace) {
      if (state::is_dir(**workspace)) request.start_dir = fs::path(**workspace);
    } else {
      auto current = st.current_pdf.lock();
      if (*current) {
        fs::path parent = fs::path(**current).parent_path();
        if (state::is_dir(parent)) request.start_dir = parent;
      }
    }
  }
  auto chosen = st.dialogs->pick_folder(request);
  if (!chosen) return state::bare_ok(Json{{"cancelled", true}});
  return state::bare_ok(open_workspace_folder_with_preferred(st, *chosen, std::nullopt));
}

Json handle_refresh_workspace_folder(state::AppState& st, const Json& args) {
  std::string folder;
  auto given = state::json_string(args, "path");
  if (given && !state::trim_unicode(*given).empty()) {
    folder = state::trim_unicode(*given);
  } else {
    folder = st.workspace_folder.get().value_or("");
  }
  if (folder.empty() || !state::is_dir(folder)) return state::bare_ok(Json{{"error", "No workspace folder opened."}});
  fs::path root = state::canonical_path(folder);
  WorkspaceListing listing = scan_workspace_folder(root);
  return state::bare_ok(Json{{"folderPath", state::path_key(root)},
                             {"folderName", file_name_or(root, "")},
                             {"pdfs", std::move(listing.pdfs)},
                             {"workspaceTexFiles", std::move(listing.tex_files)}});
}

Json handle_close_local_folder(state::AppState& st) {
  st.workspace_folder.set(std::nullopt);
  st.current_pdf.set(std::nullopt);
  {
    std::lock_guard<std::mutex> guard(st.store_lock);
    bool parsed = false;
    Json doc = st.load_state(&parsed);
    // search_roots is left in place, so closing a folder does not remove it from there.
    doc.erase("last_workspace_folder");
    doc.erase("last_pdf");
    st.save_state(doc, parsed);
  }
  return state::bare_ok(Json{{"closed", true}});
}

}  // namespace files

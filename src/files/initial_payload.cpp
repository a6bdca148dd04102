#include "files/initial_payload.hpp"

#include "core/paths.hpp"
#include "core/text.hpp"
#include "files/pdf_tools.hpp"
#include "files/pickers.hpp"
#include "files/workspace_tools.hpp"

namespace files {
namespace {

using state::Json;
namespace fs = std::filesystem;

std::optional<std::string> trimmed_key(const Json& doc, std::string_view key) {
  auto text = state::json_string(doc, key);
  if (!text) return std::nullopt;
  std::string trimmed = state::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// A start-up argument that named nothing openable goes with the payload, so the page can
// say it was ignored: {path, missing}, missing false for a file that is neither .pdf nor .tex.
Json with_ignored_target(state::AppState& st, Json payload) {
  std::optional<std::string> ignored = st.ignored_target.get();
  if (ignored && payload.is_object())
    payload["ignoredStartupTarget"] = Json{{"missing", !state::path_exists(*ignored)}, {"path", *ignored}};
  return payload;
}

Json build_payload(state::AppState& st) {
  std::optional<fs::path> target = st.initial_target.get();
  if (target) {
    if (state::is_dir(*target)) return open_workspace_folder_with_preferred(st, *target, std::nullopt);
    if (state::is_file(*target)) {
      Json opened = resolve_or_compile_selected_path(st, *target);
      if (const Json* sc = state::json_get(opened, "structuredContent")) return *sc;
    }
  }

  std::optional<std::string> workspace, last_pdf;
  {
    std::lock_guard<std::mutex> guard(st.store_lock);
    Json doc = st.load_state();
    workspace = trimmed_key(doc, "last_workspace_folder");
    last_pdf = trimmed_key(doc, "last_pdf");
  }
  if (workspace && state::is_dir(*workspace)) {
    std::optional<fs::path> preferred;
    if (last_pdf) preferred = fs::path(*last_pdf);
    return open_workspace_folder_with_preferred(st, *workspace, preferred);
  }

  Json opened = handle_open_pdf(st, Json::object());
  if (const Json* sc = state::json_get(opened, "structuredContent")) return *sc;
  return Json{{"path", nullptr}, {"pdfs", Json::array()}, {"annotations", Json::array()}};
}

}  // namespace

// Start-up target first, then the remembered workspace, then the last (or newest) PDF;
// each through the tool that opens it, so the first document is handled like any later one.
Json build_initial_payload(state::AppState& st) { return with_ignored_target(st, build_payload(st)); }

}  // namespace files

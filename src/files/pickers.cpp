/*
 * Runs the native dialogs and leads a chosen file to an opened PDF. A picked file goes through
 * resolve_or_compile_selected_path, which maps a .tex to the PDF beside it, compiles when that is
 * absent and hands over to handle_open_pdf; the picker then decides whether the open workspace
 * survives. Opening a source by path searches more widely: it looks for an existing PDF in several
 * places and compiles only when none is found. Cancelling a dialog is a normal answer and leaves
 * the current PDF and workspace as they were.
 */
#include "files/pickers.hpp"

#include "core/clock.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "files/pdf_entry.hpp"
#include "files/pdf_tools.hpp"
#include "latex/compile.hpp"
#include "latex/project.hpp"
#include "platform/dialogs.hpp"

#include <algorithm>

namespace files {
namespace {

using state::Json;

constexpr const char* kNoPdfBuilt = "No PDF found in subproject and compile did not succeed.";

// The current PDF's folder, when it still exists: where the dialogs start.
std::optional<fs::path> current_pdf_folder(state::AppState& st) {
  // The value is read in place through this handle, so the handle has to outlive the use of the
  // string below.
  auto current = st.current_pdf.lock();
  if (!*current) return std::nullopt;
  fs::path parent = fs::path(**current).parent_path();
  if (!state::is_dir(parent)) return std::nullopt;
  return parent;
}

// Changes only the last extension: "paper.v2.tex" becomes "paper.v2.pdf". The parameter is a copy,
// so the caller's path stays as it was.
fs::path with_pdf_ext(fs::path p) { return p.replace_extension("pdf"); }

// The newest PDF directly in `folder` (equal times keep the listing order).
std::optional<fs::path> newest_pdf_in(const fs::path& folder) {
  std::vector<std::pair<double, fs::path>> found;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::nullopt;
  // Steps with an error code because ++ could throw; an error midway ends the scan and keeps what
  // was found so far.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Separate from ec, so an entry whose type cannot be read is skipped without ending the scan.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || state::ext_lower(it->path()) != ".pdf") continue;
    found.emplace_back(state::mtime_f64(it->path()), state::canonical_path(it->path()));
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (found.empty()) return std::nullopt;
  return found.front().second;
}

// A bare_ok envelope with an `error` field and no isError, so the receiver has to look into
// structuredContent to notice the failure.
Json bare_error(std::string text) { return state::bare_ok(Json{{"error", std::move(text)}}); }

// Choosing a file outside the open workspace ends the workspace, also for the next start.
void close_workspace_for_pick(state::AppState& st) {
  st.workspace_folder.set(std::nullopt);
  // Load, erase and save share one lock, so no other holder of it can write in between and have
  // its change overwritten.
  std::lock_guard<std::mutex> guard(st.store_lock);
  bool parsed = false;
  Json doc = st.load_state(&parsed);
  if (doc.is_object()) doc.erase("last_workspace_folder");
  st.save_state(doc, parsed);
}

}  // namespace

Json resolve_or_compile_selected_path(state::AppState& st, const fs::path& path) {
  fs::path file = state::canonical_path(path);
  if (!state::is_file(file)) return state::mcp_err("File not found: " + state::path_text(file));
  std::string ext = state::ext_lower(file);
  fs::path pdf;
  if (ext == ".pdf") {
    pdf = file;
  } else if (ext == ".tex") {
    pdf = with_pdf_ext(file);
    // An existing PDF is opened as it is, without comparing its time with the source; only a
    // missing one is compiled.
    if (!state::is_file(pdf)) {
      std::string main_name = file_name_or(file, "main.tex");
      // Success is judged by the PDF being there afterwards, not by what the result says.
      latex::CompileResult result = latex::compile_project_latex(pdf, "auto", main_name);
      // The compile's result goes with the failure, so the page can show why it failed.
      if (!state::is_file(pdf))
        return state::mcp_err(result.error.value_or("Failed to compile .tex to PDF."),
                              Json{{"compile", result.to_json()}, {"expectedPdfPath", state::path_key(pdf)}});
    }
  } else {
    return state::mcp_err("Unsupported file type: " + ext);
  }
  // Going through the handler records the PDF and makes it current, just as a direct open does.
  return handle_open_pdf(st, Json{{"path", state::path_key(pdf)}});
}

Json handle_pick_local_file(state::AppState& st, const Json& args) {
  bool keep_workspace = state::json_bool(args, "keepWorkspace") == true;
  platform::DialogRequest request;
  request.title = "Open PDF or LaTeX File \u2014 Tavrin";
  request.filters = {{"PDF & LaTeX Files", {"pdf", "tex"}}};
  request.start_dir = current_pdf_folder(st);
  auto chosen = st.dialogs->open_file(request);
  if (!chosen) return state::bare_ok(Json{{"cancelled", true}});

  Json result = resolve_or_compile_selected_path(st, *chosen);
  const Json* sc = state::json_get(result, "structuredContent");
  // Without a path nothing was opened, so the envelope goes back unchanged and the workspace stays
  // open.
  if (!sc || !state::json_string(*sc, "path")) return result;

  std::optional<std::string> workspace = st.workspace_folder.get();
  bool inside = workspace && path_key_inside(comparison_key(state::path_key(*chosen)), comparison_key(*workspace));
  if (inside || keep_workspace) {
    result["structuredContent"]["keepWorkspace"] = true;
    return result;
  }
  close_workspace_for_pick(st);
  return result;
}

Json handle_pick_local_folder(state::AppState& st) {
  platform::DialogRequest request;
  request.title = "Choose Workspace Folder \u2014 Tavrin";
  request.start_dir = current_pdf_folder(st);
  auto chosen = st.dialogs->pick_folder(request);
  if (!chosen) return state::bare_ok(Json{{"cancelled", true}});
  return state::bare_ok(Json{{"cancelled", false}, {"folderPath", state::path_key(*chosen)}});
}

Json handle_open_local_tex_path(state::AppState& st, const Json& args) {
  auto given = state::normalize_raw_path(args, "absPath");
  if (!given || !state::is_file(*given)) return bare_error("Source file not found.");
  fs::path src = state::canonical_path(*given);
  latex::LatexProject project = latex::resolve_latex_project(src);
  fs::path root = state::canonical_path(project.root);
  // When no relative path from the root to the source can be given, the bare file name stands in
  // for it.
  auto rel = latex::rel_posix(root, src);
  std::string rel_path = rel ? *rel : file_name_or(src, "main.tex");

  // Tried in order, and the first that exists wins. With source /p/ch/one.tex, main file
  // /p/main.tex and root /p, these are /p/ch/one.pdf, then /p/main.pdf twice.
  std::vector<fs::path> candidates = {
      with_pdf_ext(src),
      project.main_tex ? with_pdf_ext(*project.main_tex) : src.parent_path() / "main.pdf",
      root / "main.pdf",
  };
  std::optional<fs::path> pdf;
  for (const fs::path& c : candidates) {
    if (state::is_file(c)) {
      pdf = state::canonical_path(c);
      break;
    }
  }
  // Any PDF directly in the source's folder is taken before a compile is tried, even one with an
  // unrelated name.
  if (!pdf) pdf = newest_pdf_in(src.parent_path());
  if (!pdf) {
    Json built = resolve_or_compile_selected_path(st, src);
    const Json* sc = state::json_get(built, "structuredContent");
    if (auto error = sc ? state::json_string(*sc, "error") : std::nullopt) {
      const Json* compile = state::json_get(*sc, "compile");
      // Only a failed compile carries `compile`; for the other errors the text is the whole
      // answer.
      if (!compile) return bare_error(*error);
      // With the source's place in the project, so the page can open it and show the log.
      return state::bare_ok(Json{{"error", *error},
                                 {"compile", *compile},
                                 {"expectedPdfPath", state::json_string_or(*sc, "expectedPdfPath")},
                                 {"relPath", rel_path}});
    }
    auto path = sc ? state::json_string(*sc, "path") : std::nullopt;
    if (!path) return bare_error(kNoPdfBuilt);
    pdf = state::canonical_path(*path);
  }
  if (!state::is_file(*pdf)) return bare_error(kNoPdfBuilt);
  std::string key = state::path_key(*pdf);
  // A PDF found on disk has not passed through handle_open_pdf, so it is made current here.
  st.current_pdf.set(key);
  return state::bare_ok(Json{{"pdfPath", key}, {"relPath", rel_path}});
}

}  // namespace files

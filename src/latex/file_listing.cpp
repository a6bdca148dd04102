/*
 * Builds the JSON list of a project's text files, starting from the path of its PDF. The project
 * is resolved to a canonical root, a walk collects the entries that pass the filters, and a sort
 * puts them in display order before they move into the result. The handler checks the arguments,
 * then adds proposal and sharing details looked up for the same PDF.
 */
#include "latex/file_listing.hpp"

#include "core/clock.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "latex/project.hpp"
#include "latex/project_walk.hpp"
#include "latex/proposals.hpp"
#include "latex/share_modes.hpp"
#include "latex/tool_args.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

namespace latex {

using state::Json;

namespace {

// The sort keys stand beside the JSON entry so that ordering need not look inside it, and is_tex
// can still be read while the entries are moved out.
struct Listed {
  Json entry;
  bool is_main;
  bool is_tex;
  std::string sort_path;
};

}  // namespace

Json list_project_tex_files(const fs::path& pdf) {
  LatexProject project = resolve_latex_project(pdf);
  fs::path croot = state::canonical_path(project.root);
  // Stays null when there is no main file or it has no path relative to the root; mainTex is then
  // null and no entry is marked main.
  Json main_rel = nullptr;
  if (project.main_tex)
    if (auto rel = rel_posix(croot, *project.main_tex)) main_rel = *rel;

  std::vector<Listed> listed;
  walk_project(croot, [&](const WalkEntry& e) {
    if (!e.is_regular_file()) return;
    std::string ext = e.ext_lower();
    if (!is_text_ext(ext)) return;
    auto facts = state::regular_file_facts(e.path.c_str());
    // A file whose facts cannot be had is left out without ending the walk; one of exactly the
    // size limit is still listed.
    if (!facts || facts->size > kMaxListedFileBytes) return;
    std::string rel = state::utf8_lossy(e.rel);
    bool is_main = main_rel.is_string() && rel == main_rel.get<std::string>();
    Json entry = {{"relPath", rel},
                  {"name", state::utf8_lossy(e.name)},
                  {"ext", ext},
                  {"size", facts->size},
                  {"mtime", facts->mtime},
                  {"isMain", is_main}};
    listed.push_back(Listed{std::move(entry), is_main, ext == ".tex", state::ascii_lower(rel)});
  });
  // Paths that differ only in case compare equal, so the stable sort leaves them in walk order.
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (a.is_main != b.is_main) return a.is_main;
    if (a.is_tex != b.is_tex) return a.is_tex;
    return a.sort_path < b.sort_path;
  });

  Json files = Json::array();
  bool has_tex = false;
  for (auto& l : listed) {
    has_tex = has_tex || l.is_tex;
    files.push_back(std::move(l.entry));
  }
  std::string root_name = croot.filename().string();
  return Json{{"hasTex", has_tex},
              {"mainTex", main_rel},
              {"projectRoot", state::path_key(croot)},
              {"projectRootName", state::is_valid_utf8(root_name) ? root_name : ""},
              {"files", std::move(files)}};
}

Json handle_list_tex_files(state::AppState& st, const Json& args) {
  auto pdf = project_pdf_arg(args);
  if (!pdf) return state::mcp_err(kInvalidPdfPath);
  Json listing = list_project_tex_files(*pdf);
  listing["pendingProposalsCount"] = count_pending(list_proposals(st, *pdf, false));
  listing["shareMode"] = get_share_mode(st, *pdf);
  // The count is read here because the next statement moves the listing away.
  std::string message = "Found " + std::to_string(listing["files"].size()) + " LaTeX project file(s).";
  return state::mcp_ok(message, std::move(listing));
}

}  // namespace latex

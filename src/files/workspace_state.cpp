// The page's 2.5 s question about the open project: share mode, pending proposals, the
// main file and the source files' times.
#include "core/paths.hpp"
#include "core/tool_result.hpp"
#include "files/workspace_tools.hpp"
#include "latex/file_listing.hpp"
#include "latex/proposals.hpp"
#include "latex/share_modes.hpp"
#include "latex/tool_args.hpp"

namespace files {

using state::Json;

// Gathers the answer afresh on each call from the share mode, the proposals and the project's file
// listing; it keeps nothing itself, so the page finds changes by comparing answers.
Json handle_get_workspace_state(state::AppState& st, const Json& args) {
  auto p = latex::project_pdf_arg(args);
  if (!p) return state::mcp_err(latex::kInvalidPdfPath);
  std::string share_mode = latex::get_share_mode(st, *p);
  size_t pending = latex::count_pending(latex::list_proposals(st, *p, false));
  Json info = latex::list_project_tex_files(*p);

  // Begun as an object, so a project without listed files gives {} and not null.
  Json mtimes = Json::object();
  if (const Json* list = state::json_get(info, "files"); list && list->is_array()) {
    for (const Json& f : *list) {
      auto rel = state::json_string(f, "relPath");
      auto mtime = state::json_number(f, "mtime");
      // A file lacking either value is left out, so a missing key does not prove that the file is
      // gone.
      if (rel && mtime) mtimes[*rel] = *mtime;
    }
  }
  // Both point into `info`, which must stay alive and unchanged until their values are copied into
  // the answer.
  const Json* has_tex = state::json_get(info, "hasTex");
  const Json* main_tex = state::json_get(info, "mainTex");
  return state::mcp_ok("Workspace mode: " + share_mode,
                       Json{{"shareMode", share_mode},
                            {"pendingProposalsCount", pending},
                            {"hasTex", has_tex ? *has_tex : Json(false)},
                            {"mainTex", main_tex ? *main_tex : Json(nullptr)},
                            {"fileMtimes", std::move(mtimes)},
                            {"editorPrefs", st.get_editor_prefs()}});
}

}  // namespace files

// The open workspace folder: opening (and remembering) it, listing it again, closing it,
// and the page's periodic question about the open project.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

#include <optional>

namespace files {

// A WorkspacePayload, or {cancelled: false, error} when the folder is not there.
state::Json open_workspace_folder_with_preferred(state::AppState& st, const state::fs::path& folder,
                                                 const std::optional<state::fs::path>& preferred);

state::Json handle_open_local_folder(state::AppState& st, const state::Json& args);
state::Json handle_refresh_workspace_folder(state::AppState& st, const state::Json& args);
state::Json handle_get_workspace_state(state::AppState& st, const state::Json& args);
state::Json handle_close_local_folder(state::AppState& st);

// The PDF a freshly opened folder shows: the shallowest main.pdf, else the shallowest
// PDF, newest among equals; the index into `pdfs`, or nothing when it is empty.
std::optional<size_t> best_pdf_index(const state::Json& pdfs);

}  // namespace files

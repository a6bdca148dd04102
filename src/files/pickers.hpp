// The native open dialogs, and turning a chosen .pdf or .tex into an opened PDF.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

namespace files {

// Opens a .pdf, or the PDF beside a .tex (compiled first when it is missing); an envelope.
state::Json resolve_or_compile_selected_path(state::AppState& st, const state::fs::path& path);

state::Json handle_pick_local_file(state::AppState& st, const state::Json& args);
state::Json handle_pick_local_folder(state::AppState& st);
state::Json handle_open_local_tex_path(state::AppState& st, const state::Json& args);

}  // namespace files

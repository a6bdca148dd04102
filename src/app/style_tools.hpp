// The writing-style tools that the dispatcher serves itself or binds here, where the
// layers meet: styles sits below ai (the engines) and above latex (the editor's save).
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

namespace app {

// Served inside the dispatcher.
state::Json tool_import_writing_style_dialog(const state::SharedState& st, const state::Json& args);
state::Json tool_sync_style_to_project_editor(const state::SharedState& st, const state::Json& args);

// styles::handle_start_style_ai_assist with the engines' prompt runner bound.
state::Json tool_start_style_ai_assist(state::SharedState st, const state::Json& args);

// latex::handle_write_tex_file, then the mirror of a project copy of a style into the
// library. latex cannot call styles (it is the lower layer), so the two meet in this row.
state::Json tool_write_tex_file(state::AppState& st, const state::Json& args);

}  // namespace app

// Reading and writing one project text file for the editor, with the conflict check.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

namespace latex {

state::Json handle_read_tex_file(state::AppState& st, const state::Json& args);
state::Json handle_write_tex_file(state::AppState& st, const state::Json& args);

}  // namespace latex

// Turning a room's files into a local project: written into a chosen folder, compiled with
// the TeX distribution when its main file is there, and opened (a placeholder PDF when no
// PDF came out).
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

namespace files {

state::Json handle_init_collab_project_folder(state::AppState& st, const state::Json& args);

}  // namespace files

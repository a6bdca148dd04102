// How much collaborators may do with an open PDF's source; stored and reported only.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <string>

namespace latex {

// "readonly", "comment", "propose" or "edit"; "readonly" when nothing valid is stored.
// Takes the store lock itself.
std::string get_share_mode(state::AppState& st, const std::filesystem::path& pdf);

state::Json handle_get_share_permissions(state::AppState& st, const state::Json& args);
state::Json handle_set_share_permissions(state::AppState& st, const state::Json& args);

}  // namespace latex

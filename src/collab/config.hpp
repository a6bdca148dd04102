// The collaboration settings document collab_config.json: the room server, how this user
// is shown to others, where the in-page TeX engine is fetched first, and recent rooms.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

namespace collab {

inline constexpr const char* kDefaultUserColor = "#2563eb";

// The stored document brought to its five keys; never fails. Takes the store lock.
state::Json load_collab_config(state::AppState& st);

// The document's five keys from whatever a file held (nothing, or any JSON value).
state::Json collab_config_from_document(const std::optional<state::Json>& doc);
// `current` with each well-typed setting of `args` cleaned and applied; anything else in
// `args` is ignored.
state::Json apply_collab_settings(state::Json current, const state::Json& args);

state::Json handle_get_collab_config(state::AppState& st);
state::Json handle_save_collab_config(state::AppState& st, const state::Json& args);

}  // namespace collab

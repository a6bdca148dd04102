// The library tools of the styles manager. Each holds the store lock from its first step
// to its answer (the sync into the agents' files and the list payload included) and
// answers {structuredContent} or {isError, structuredContent: {error}}, never `content`.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

namespace styles {

state::Json handle_list_writing_styles(state::AppState& st);
state::Json handle_read_writing_style(state::AppState& st, const state::Json& args);
state::Json handle_save_writing_style(state::AppState& st, const state::Json& args);
state::Json handle_delete_writing_style(state::AppState& st, const state::Json& args);
state::Json handle_set_active_writing_styles(state::AppState& st, const state::Json& args);
state::Json handle_sync_writing_styles_external(state::AppState& st, const state::Json& args);

}  // namespace styles

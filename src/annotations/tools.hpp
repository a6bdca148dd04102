// The five annotation tools of the page; every answer is an envelope.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

namespace annotations {

state::Json handle_save_annotation(state::AppState& st, const state::Json& args);
state::Json handle_list_annotations(state::AppState& st, const state::Json& args);
state::Json handle_clear_annotations(state::AppState& st, const state::Json& args);
state::Json handle_delete_annotation(state::AppState& st, const state::Json& args);
state::Json handle_mark_annotations_sent(state::AppState& st, const state::Json& args);

}  // namespace annotations

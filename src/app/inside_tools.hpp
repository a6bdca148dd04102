// The tools whose bodies live in the dispatcher itself.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

namespace app {

state::Json tool_save_editor_prefs(const state::SharedState& st, const state::Json& args);
state::Json tool_cancel_style_ai_assist(const state::SharedState& st, const state::Json& args);

}  // namespace app

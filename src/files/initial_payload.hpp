// What the page receives at start.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

namespace files {

// Never fails: a failure to open the start-up file comes back as an object with `error`.
state::Json build_initial_payload(state::AppState& st);

}  // namespace files

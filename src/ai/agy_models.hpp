// The agy tools of the AI settings view: its model list (`agy models`, kept 300 s per
// executable) and the console that signs in to agy or shows how to install it.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

#include <chrono>
#include <string_view>

namespace ai {

inline constexpr double kAgyModelsCacheSeconds = 300;
// `agy models` is waited for this long at most.
inline constexpr std::chrono::seconds kAgyModelsLimit{20};

// Lines "id<TAB>label" of `agy models` (invalid UTF-8 replaced) as [{id, label}]; a line
// without a TAB or with an empty id gives nothing; an empty label becomes the id.
state::Json parse_agy_models_output(std::string_view output);

// Tool list_agy_models: {structuredContent: {models}}. `refresh` true bypasses the cache;
// a listing that yields nothing answers the cached list of whatever executable.
state::Json handle_list_agy_models(state::AppState& st, const state::Json& args);

// Tool launch_agy_login: opens the sign-in console (agy found) or the installer console;
// {structuredContent: {launched: true, agyFound}}.
state::Json handle_launch_agy_login(state::AppState& st);

}  // namespace ai

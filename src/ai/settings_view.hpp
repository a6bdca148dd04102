// The settings as the page sees them: no key, only a mask and flags, plus where each agent
// was found and which models it offers. And the two sign-in tools, which hand the work to
// the agents' module.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace ai {

// The settings without their keys, each key shown by a flag and a mask; where each agent
// was found and the models it offers; the extra folders; and `webProviders`, the web
// providers as the settings dialog lays them out. Never a key itself.
state::Json get_public_ai_config(const std::filesystem::path& data_dir);
// The active conversation's job as the settings dialog's last-run box reads it:
// {status, summaryShort, error}.
state::Json last_ai_job(state::AppState& st);
// "" for a blank key, the mask alone up to 8 characters, else the mask and the last four
// characters (never cut inside a character).
std::string mask_key(std::string_view key);

// The view with `job` (last_ai_job) added.
state::Json handle_get_ai_settings(state::AppState& st);
state::Json handle_ensure_cli_logged_in(state::AppState& st, const state::Json& args);
state::Json handle_launch_external_cli_login(state::AppState& st, const state::Json& args);

}  // namespace ai

// The live interface folder: app.css, body.html and app.js that replace the built-in page.
#pragma once

#include "core/json.hpp"
#include "core/paths.hpp"

namespace app {

// TWV_LIVE_WEB_DIR when it names a folder (final even when incomplete), else the folder
// "web" beside the executable, else {"live": false}.
state::Json read_live_ui_bundle();
state::Json read_live_ui_bundle_from_dir(const state::fs::path& dir);

}  // namespace app

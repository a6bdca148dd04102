// Saving a style's Markdown to a file the user picks in the native save dialog.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

#include <string>
#include <string_view>

namespace styles {

// {exported, savedPath}, or {cancelled} when the dialog was closed. The page's `content`
// (when not blank) is exported as it is shown, else the library file of `id`. Takes no
// store lock: it only reads one library file.
state::Json handle_export_writing_style_dialog(state::AppState& st, const state::Json& args);

// The name proposed in the save dialog: `name` (or the id) with the characters Windows
// refuses in file names replaced, at most 60 characters, "writing-style" when nothing is
// left, and ".md".
std::string export_file_name(const state::Json& args, std::string_view safe_id);

}  // namespace styles

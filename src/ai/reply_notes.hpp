// Notes the user attaches to passages of assistant replies, kept in a conversation's
// replyNotes (at most 120, oldest first). They change the conversation file only: not its
// updatedAt, its messages or the index.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

namespace ai {

using state::Json;

Json handle_add_ai_reply_note(state::AppState& st, const Json& args);
Json handle_delete_ai_reply_note(state::AppState& st, const Json& args);
Json handle_mark_ai_reply_notes_sent(state::AppState& st, const Json& args);

}  // namespace ai

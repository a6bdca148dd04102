// The conversation tools: list, read and create conversations (chat_tools.cpp); rename,
// clear, cut back and delete them (chat_edits.cpp). Each makes the root choice first,
// reads its arguments, then holds ai_store_lock until its answer is built. Every answer
// is an object whose only key is structuredContent, except the failures that say isError.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

namespace ai {

using state::Json;

Json handle_list_ai_chat_threads(state::AppState& st, const Json& args);
Json handle_get_ai_chat_history(state::AppState& st, const Json& args);
Json handle_create_ai_chat_thread(state::AppState& st, const Json& args);

Json handle_rename_ai_chat_thread(state::AppState& st, const Json& args);
Json handle_clear_ai_chat(state::AppState& st, const Json& args);
Json handle_truncate_ai_thread_from(state::AppState& st, const Json& args);
Json handle_delete_ai_chat_thread(state::AppState& st, const Json& args);

}  // namespace ai

// The tool that starts a chat turn (send_ai_chat, and run_standalone_ai, its twin): it
// settles the project, the conversation, the engine and the annotations, stores the user's
// message, marks the conversation's job "running", starts the turn's thread and answers
// at once. The page then polls the job.
#pragma once

#include "ai/provider_choice.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <string>
#include <string_view>

namespace ai {

using state::Json;

// "suggest" for a text that is, trimmed, exactly "suggest" in any letter case; else "auto".
std::string review_mode_arg(const Json& args);

// The annotations a send carries: those named by the text items of `ids` when it is a list
// (stored order), none when a message was typed, else every one not yet "sent".
Json choose_annotations(const Json& stored, const Json& args, std::string_view message);

// The user message as the conversation stores it.
Json user_message(std::string_view text, const Json& chosen, double now);

// The agents' sessions a turn continues ("" for a fresh one). A stored Claude or Codex
// session is continued only when it was made with the model now set and the newest reply
// that did not fail came from that agent; otherwise the engine that answers now forgets it.
// A stored agy conversation made with another model is forgotten whatever answers. The
// model each answering agent runs with is recorded in `thread`.
struct SettledSessions {
  std::string agy_conversation_id;
  std::string claude_session_id;
  std::string codex_thread_id;
};
SettledSessions settle_sessions(Json& thread, const ProviderCred& engine, const Json& settings,
                                const Json& messages);

Json handle_send_ai_chat(state::SharedState st, const Json& args);

}  // namespace ai

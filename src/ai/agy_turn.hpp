// A chat turn on agy: its mode, effort and model from the settings, the conversation
// continued when one is stored, and one second run from a recap when agy cannot continue it.
#pragma once

#include "ai/agent_turn_steps.hpp"
#include "ai/chat_turn.hpp"
#include "core/result.hpp"

#include <string>

namespace ai {

// "plan" for a read-only turn; else "auto" unless agyAgentMode is another text ("accept-edits").
std::string agy_mode_for(bool read_only, const Json& settings);

// The reply (with the reconnection note after a rebuilt conversation), the conversation id
// to keep and the usage; the file changes are the caller's. Fails with a text for the user.
state::Result<TurnOutcome> run_via_agy(const ChatTurnInputs& in, const AgentTurnPrep& prep,
                                       const ProgressCallback& progress);

}  // namespace ai

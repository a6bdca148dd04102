#include "ai/agent_turn.hpp"

namespace ai {

std::string agent_unavailable_text(const TurnPlan& plan) {
  return plan.usage.provider_label +
         " is not available in this build: choose a web provider (Gemini, OpenAI-compatible or Anthropic) in AI "
         "Settings.";
}

// The agent runners are not part of this build yet; the turn fails with a text that names
// the engine, and the conversation shows it.
state::Result<TurnOutcome> run_agent_turn(const ChatTurnInputs&, const TurnPlan& plan, const ProgressCallback&) {
  return state::Result<TurnOutcome>::fail(agent_unavailable_text(plan));
}

}  // namespace ai

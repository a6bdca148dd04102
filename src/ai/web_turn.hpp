// The web-provider engine path of a chat turn: the prompt from the annotations, the
// project's sources and the writing styles, one request to Gemini, an OpenAI-compatible
// service or Anthropic, and the raw reply for the finishing steps.
#pragma once

#include "ai/chat_turn.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace ai {

// The system texts: the assistant asks for edit blocks, the reviewer (review mode
// "suggest") for advice in prose.
extern const std::string_view kAssistantSystemText;
extern const std::string_view kReviewerSystemText;

// The whole-project source text is held to this many bytes.
inline constexpr uint64_t kWebSourceBudget = 120000;

// "contextRadiusLines" when it is a JSON integer that fits 64 bits (negative included), else 120.
int64_t context_radius_setting(const Json& settings);
// On unless "smartContext" is the boolean false.
bool smart_context_setting(const Json& settings);

// The system text of the review mode, then the styles block after a blank line when there is one.
std::string web_system_prompt(std::string_view review_mode, std::string_view styles_block);
// The annotation block and "Project source files:" with the sources (the heading stays
// when there are none).
std::string web_user_prompt(std::string_view annotation_block, std::string_view sources);
// The source text a web turn sends: SyncTeX excerpts when smart context is on and
// annotations were chosen, else the project's sources; none when the target is no file.
std::string web_source_text(const ChatTurnInputs& in);

// Sends the prompt and waits for the answer, or for the turn's cancel flag (a stop ends
// the call within a quarter second). Fails with the provider's text, or the stop text.
state::Result<TurnOutcome> run_web_provider_turn(const ChatTurnInputs& in, const TurnPlan& plan);

}  // namespace ai

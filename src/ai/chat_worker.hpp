// The thread of one chat turn. It plans the turn (the engine's label, the usage bucket,
// the mode), runs one engine path, and hands the outcome to the finishing steps; a failure
// becomes the message "⚠ <text>" and the job "error".
//
// Engine paths, chosen by the engine's kind:
//   - the web providers (Gemini, OpenAI-compatible, Anthropic): run_web_provider_turn;
//   - the agent command lines (agy, Claude Code, Codex CLI, Gemini CLI, the custom
//     template): run_agent_turn (agent_turn.hpp), which plugs an agent run in.
// Both hand back a raw TurnOutcome or a failure text; the worker settles and closes it.
#pragma once

#include "ai/chat_turn.hpp"
#include "core/result.hpp"

#include <string>

namespace ai {

// "propose" when the review mode is "suggest", else the "applyMode" setting when it is
// text, else "direct".
std::string turn_mode_of(const std::string& review_mode, const Json& settings);
TurnPlan plan_turn(const ChatTurnInputs& in);

// What an agent turn reports through: the turn's job. An agent may print a provider key it
// was given (its environment holds them), so the job shows every key masked.
ProgressCallback agent_turn_progress(const ChatTurnInputs& in);

// The body of the turn's thread. Returns nothing and never throws.
void ai_worker(ChatTurnInputs in);

// Records a failed turn: the quota cache emptied, the message "⚠ <error>" stored (unless
// the conversation is gone), the job "error" with stage "Failed" (unless the table no
// longer holds it). No usage is counted. When the message cannot be written, the job's error
// says why after the turn's own.
void fail_turn(const ChatTurnInputs& in, const TurnPlan& plan, const std::string& error);

}  // namespace ai

// A chat turn on Claude Code, Codex CLI, Gemini CLI or the user's command template: one
// prompt from the turn's blocks, the engine's runner in the agent's folder, and one fresh
// run with the recap when a resumed Claude or Codex session cannot be continued.
#pragma once

#include "ai/agent_turn_steps.hpp"
#include "ai/chat_turn.hpp"
#include "core/result.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ai {

// The folders an agent may work in besides its root: the open workspace folder (when it
// is another folder) and the settings' extra reference folders that exist, each once, as
// canonical path keys.
std::vector<std::string> agent_extra_dirs(const AgentTurnPrep& prep, const Json& settings);

// The session a Claude Code or Codex CLI turn resumes: the conversation's id when it is a
// safe session id. A Codex thread is resumed only with the sandbox it was made with: a
// read-only turn never continues a thread of unknown or wider access.
std::optional<std::string> claude_resume_session(const ChatTurnInputs& in);
std::optional<std::string> codex_resume_thread(const ChatTurnInputs& in, bool read_only);

// The reply, the session ids and the usage of the run that counted; the file changes are
// the caller's (collect_agent_changes). Fails with the runner's text.
state::Result<TurnOutcome> run_via_external_cli(const ChatTurnInputs& in, const AgentTurnPrep& prep,
                                                const ProgressCallback& progress);

}  // namespace ai

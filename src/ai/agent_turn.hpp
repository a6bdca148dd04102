// The agent command-line engine path of a chat turn: agy, Claude Code, Codex CLI,
// Gemini CLI and the user's command template.
//
// How an agent turn plugs in: give run_agent_turn a body that runs the engine's runner
// and returns what it did. It receives
//   - `in`: the turn's inputs (engine with its executable or template, target, project
//     root, annotations, message, thread messages, settled session ids, settings, review
//     mode, workspace folder) and `in.cancel`, the flag the stop button sets;
//   - `plan`: the display label, the usage bucket and the turn mode (`plan.proposes()`:
//     the agent runs read-only and its changes are put back afterwards);
//   - `progress`: the chat turn's ProgressCallback (stage, partial reply), which updates
//     this turn's job only.
// It returns a raw TurnOutcome: the reply as the agent gave it (edit blocks included),
// `changes` with `agent_changed` for the files it changed itself (path -> earlier and
// later text), `new_files`, the session ids it reports and its usage; or a failure text
// (a stopped run fails with kStoppedText). run_agent_turn settles the agent's own changes
// (snapshots or put-back); the worker then settles the edit blocks, writes, recompiles,
// stores the message and ends the job, and shows a failure as "⚠ <text>".
#pragma once

#include "ai/chat_turn.hpp"
#include "core/result.hpp"

namespace ai {

// One agent turn per working folder at a time: a second fails with kAgentFolderBusyText.
// The agent's file changes are settled (kept with snapshots, or put back in propose mode)
// before the turn's claim on the folder ends, also for a run that fails or is stopped; what
// others wrote in the folder meanwhile is theirs, neither kept as the agent's nor put back.
state::Result<TurnOutcome> run_agent_turn(const ChatTurnInputs& in, const TurnPlan& plan,
                                          const ProgressCallback& progress);

}  // namespace ai

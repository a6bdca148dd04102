// The chat-job table as a running turn changes it, and the two job tools: the page polls
// get_standalone_ai_job while a turn runs and stops one through cancel_standalone_ai.
// Jobs live in memory only. Every function here takes the jobs lock for one lookup or one
// change, never across a file, process or network operation, and never with cancel_flags.
#pragma once

#include "ai/chat_turn.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <functional>
#include <string>

namespace ai {

using JobChange = std::function<void(state::AiJob&)>;

// Applies `change` (which must not block) to the job of the conversation's thread key, but
// only while the table still holds the job `job_id` there: the turn of a deleted (or
// replaced) job updates nothing. Gives whether it changed the job.
bool update_job(state::AppState& st, const std::string& conversation_id, const std::string& job_id,
                const JobChange& change);
// update_job with `stage` := the text.
bool set_job_stage(state::AppState& st, const std::string& conversation_id, const std::string& job_id,
                   const std::string& stage);

// The turn's progress callback: `stage` := the stage text, and `streamText` := the partial
// reply when that is not empty (through `mask` when the page reads it; the stage through it
// too). Called on one thread at a time (the run's) while the state lives. Inside a batch
// (hold, release) the stage reaches the job at its end; the reply as it comes.
ProgressCallback chat_turn_progress(state::SharedState st, std::string conversation_id, std::string job_id,
                                    std::function<std::string(std::string)> mask = nullptr);

inline constexpr const char* kStoppingStage = "Stopping AI...";

// {structuredContent: job status value of threadId (else the active conversation)}.
Json handle_get_standalone_ai_job(state::AppState& st, const Json& args);
// Sets the cancel flag of the named running job (else of the active conversation's, else
// of any running job): {structuredContent: {cancelling, threadId, job}}.
Json handle_cancel_standalone_ai(state::AppState& st, const Json& args);

}  // namespace ai

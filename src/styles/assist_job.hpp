// The writing-style assist job: one background run per process that asks the AI either for
// clarifying questions about the author's draft (clarify) or for a polished Markdown
// guide (polish). Its record is AppState's style_job, under that field's own lock; the
// cancel tool sets the flag in style_cancel, which an agent run reads before each line.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"
#include "styles/assist_prompts.hpp"
#include "styles/style_runner.hpp"

#include <chrono>
#include <filesystem>
#include <string>

namespace styles {

// Accepted {started, mode, job}; busy {started: false, busy, error, job} while a job runs
// (without isError); an empty draft is an error. The job's thread runs `runner`; an agent
// run of it is ended like a stopped one after `agent_time_limit` (0: no limit).
state::Json handle_start_style_ai_assist(state::SharedState st, const state::Json& args, StylePromptRunner runner,
                                         std::chrono::milliseconds agent_time_limit = std::chrono::milliseconds(0));
state::Json handle_get_style_ai_assist_job(state::AppState& st);

struct AssistJobRequest {
  state::SharedState st;
  AssistRequestText text;
  std::string job_id;
  state::CancelFlag cancel;
  StylePromptRunner runner;
};

// The job's thread: builds the prompts, runs the engine in a private folder of the
// system's temporary folder (removed before the record is finished) and finishes the
// record by the outcome.
void run_style_assist_job(const AssistJobRequest& request);

// The job's progress callback: the stage, and in polish mode the reply so far.
void report_style_assist_progress(state::AppState& st, bool polish, const std::string& stage,
                                  const std::string& partial);

}  // namespace styles

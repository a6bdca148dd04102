// The records one chat turn carries from the send tool through the worker to the finish.
#pragma once

#include "ai/edit_blocks.hpp"
#include "ai/project_record.hpp"
#include "ai/provider_choice.hpp"
#include "cli_providers/agent_run.hpp"
#include "usage/token_usage.hpp"
#include "core/ai_job.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ai {

namespace fs = std::filesystem;
using state::Json;

// How an engine run reports what it does now and the reply so far ("" when it has none).
using ProgressCallback = cli_providers::ProgressCallback;

// A call of the turn that the provider answered, for the usage statistics: the engine
// path notes it as the answer arrives, so that a turn stopped after that still counts it.
struct AnsweredCall {
  bool answered = false;
  std::optional<usage::TokenUsage> usage;
};

// The send's write of the conversation with the author's message, as the turn's end needs it:
// settled by the send under ai_store_lock, which the turn's end takes before it stores
// anything.
struct SentMessageWrite {
  state::ErrorText failed;  // why that conversation was not written; nothing when it was
  Json thread;              // when it was not: the conversation as meant, the author's message last
};

// What the send tool hands to the turn's thread; the thread owns it until it ends.
struct ChatTurnInputs {
  state::SharedState st;
  fs::path project_root;  // canonical; holds the conversation store
  std::string thread_id;  // the conversation id
  fs::path target;        // the open PDF or .tex file, or the project folder
  Json annotations = Json::array();      // the chosen AnnotationRecords, in stored order
  std::string message;                   // trimmed
  Json thread_messages = Json::array();  // the conversation before this turn's message
  std::string agy_conversation_id;       // as the session rules settled them; "" for none
  std::string claude_session_id;
  std::string codex_thread_id;
  // Whether the stored Codex thread was started read-only; nothing when unknown.
  std::optional<bool> codex_thread_read_only;
  Json settings = Json::object();  // the AI settings as loaded at sending
  ProviderCred engine;
  std::string review_mode;  // "suggest" or "auto"
  std::optional<std::string> workspace_folder;
  state::CancelFlag cancel;
  // The job the send tool made for this turn. The turn changes its job only while the
  // table still holds this id under the thread key: a deleted conversation's job stays gone.
  std::string job_id;
  // Written by the turn's own thread only.
  std::shared_ptr<AnsweredCall> answered = std::make_shared<AnsweredCall>();
  // Written by the send only.
  std::shared_ptr<SentMessageWrite> sent_write = std::make_shared<SentMessageWrite>();
};

// What the worker derives before the turn starts.
struct TurnPlan {
  std::string display_label;  // names the engine in stages, summaries and messages
  UsageMeta usage;            // where the turn's usage is counted
  std::string mode;           // "propose", or anything else for a turn that writes
  bool proposes() const { return mode == "propose"; }
};

// What an engine path hands to the finishing steps.
struct TurnOutcome {
  state::SharedText reply_text;  // raw from the engine; settled by the finish
  // The agent paths: what the agent did to the project's files itself, against the record
  // taken before it ran (empty for a web provider).
  AgentEdits agent;
  std::optional<std::string> agy_conversation_id;
  std::optional<std::string> claude_session_id;
  std::optional<std::string> codex_thread_id;
  std::optional<bool> codex_thread_read_only;  // the sandbox codex_thread_id was run with
  std::optional<usage::TokenUsage> usage;

  // Settled by the finish:
  // the reply's edit blocks, when they are to be written (a turn that writes, whose agent
  // changed no text itself);
  std::optional<ParsedReply> blocks;
  // what the agent's edits leave to list: changed files, files it deleted (or swapped for
  // something else) and files it created, at most kMaxNewFilesListed of the created ones;
  std::vector<std::string> agent_listed;
  std::vector<std::string> agent_deleted;
  // problems the user must read beside the reply: edits not applied, changes not kept.
  std::vector<std::string> notices;
  bool agent_changed() const { return agent.changed_texts(); }
};

}  // namespace ai

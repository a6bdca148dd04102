// The steps every agent turn takes around its run, whichever agent it runs: the working
// folder and its record before the run, the screenshots and the prompt blocks, and after
// the run the temporary folder removed and the agent's changes read off the project.
#pragma once

#include "ai/agent_files.hpp"
#include "ai/agent_prompt.hpp"
#include "ai/chat_turn.hpp"
#include "ai/project_record.hpp"
#include "ai/turn_writes.hpp"
#include "core/result.hpp"

#include <optional>
#include <string>

namespace ai {

// What a turn knows before it starts the agent.
struct AgentTurnPrep {
  fs::path root;     // the agent's working folder, canonical
  fs::path tmp_dir;  // root/.twv_ai_tmp, fresh and real
  ProjectRecord before;
  ScreenshotCopies screenshots;
  std::string annotation_block;
  std::string excerpts;  // "" without annotations or when the target is a folder
  std::string styles;
  AgentMode mode;
  std::optional<std::string> extra_folder;
};

// The workspace folder when it is an existing folder other than `root`, as its path key.
std::optional<std::string> agent_extra_folder(const std::optional<std::string>& workspace, const fs::path& root);

// Records the project and copies the screenshots into a fresh temporary folder. Fails
// only when the temporary folder cannot be made.
state::Result<AgentTurnPrep> prepare_agent_turn(const ChatTurnInputs& in, const fs::path& root);

// After the run, whatever its outcome: the temporary folder removed and `outcome.agent` set
// to what the agent did to the project's files, what others wrote under `claim` meanwhile
// taken as the files' state before the run. Gives the writes the comparison took in.
OthersWrites collect_agent_changes(AgentTurnPrep& prep, const AgentFolderClaim& claim, TurnOutcome& outcome);

}  // namespace ai

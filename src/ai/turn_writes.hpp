// How a chat turn writes into the project. Every write holds the project write lock from
// reading what is there to having written, and snapshots ("before_ai", author "ai") what it
// replaces or removes: the reply's edit blocks are applied to each file's text as it is at
// that moment, and an agent's own changes are kept with their earlier texts snapshotted, or
// put back exactly.
#pragma once

#include "ai/edit_blocks.hpp"
#include "ai/project_record.hpp"
#include "core/app_state.hpp"
#include "latex/agent_claim.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ai {

namespace fs = std::filesystem;

// The PDF a turn's snapshots are filed under: the open document, or, for a turn on a
// folder, the PDF named after the folder's main .tex, where the history dialog lists them
// once that PDF is open.
fs::path snapshot_document_of(const fs::path& target);

struct BlockResult {
  bool applied = false;
  std::string error;  // why it was not, for the user
};

struct WrittenEdits {
  std::vector<std::string> written;  // the files written, in path order
  std::vector<BlockResult> results;  // one per patch
};

// Each file's blocks applied in order to the file's text as it is when it is written, so an
// edit that another turn, a save or a room made meanwhile is built on, never lost. A block
// that no longer matches is refused and says so; no file is written while an agent turn
// works in the folder.
WrittenEdits write_reply_edits(state::AppState& st, const fs::path& target, const std::vector<ParsedPatch>& patches);

struct SettledAgentEdits {
  std::vector<std::string> listed;   // paths for the changed-files list
  std::vector<std::string> deleted;  // for the summary: deleted paths, a swapped one marked
  std::vector<std::string> notices;  // what could not be kept or put back
};

// Who else wrote in the agent's folder while its turn ran (the turn's claim), and the newest
// of their writes the comparison had taken in: a file they wrote after it is theirs.
struct OthersWrites {
  const latex::AgentFolderClaim* claim = nullptr;
  std::uint64_t seq = 0;
  // What the files they wrote held before the run, where the agent had changed them before
  // their first write: that write replaced the agent's text, and this one is in no snapshot.
  std::map<std::string, std::string> earlier_texts;
  bool wrote(const std::string& rel) const;
};

// Keeps or undoes what an agent did below `root` (its canonical working folder). Direct
// mode: the edits stay, the earlier text of every changed, deleted or swapped file
// snapshotted (all in one write of the store). Propose mode: all put back, each text on
// disk snapshotted first: created files and links removed, changed and deleted files written
// back, a link or folder put in a file's place replaced by the file again; a file is never
// missing on the way, and one that someone else wrote after the comparison is left as they
// left it. Nothing is done through a link: a folder on the way that became a link is made a
// folder again.
SettledAgentEdits settle_agent_edits(state::AppState& st, const fs::path& target, const fs::path& root,
                                     const AgentEdits& edits, bool propose, const OthersWrites& others = {});

}  // namespace ai

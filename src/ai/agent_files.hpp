// What an agent turn needs of the project around the agent's run: its working folder, the
// temporary folder with the copied screenshots, and the rule of one agent per folder at a
// time. The record of the project's files is project_record's.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ai {

namespace fs = std::filesystem;

inline constexpr const char* kAgentTmpDirName = ".twv_ai_tmp";
inline constexpr size_t kMaxNewFilesListed = 20;

// The folder an agent runs in: the target when it is a folder, else the folder of the
// PDF; canonical.
fs::path agent_root_of(const fs::path& target);

// root/.twv_ai_tmp as a fresh, empty, real folder: a link of that name is removed (never
// followed), a folder left by an earlier turn is emptied; anything else of that name
// fails the turn.
state::Result<fs::path> prepare_agent_tmp_dir(const fs::path& root);
// Removes it with everything in it (a link in its place is removed, not followed).
void remove_agent_tmp_dir(const fs::path& root);

// An annotation id that may name a file: [A-Za-z0-9_-]{1,80}.
bool is_screenshot_id(std::string_view id);

struct ScreenshotCopies {
  std::map<std::string, std::string> refs;  // annotation id -> ".twv_ai_tmp/<id>.png"
  std::vector<fs::path> files;              // the copies, in annotation order
};
// Copies each annotation's screenshot (its includeScreenshot not false, its id a
// screenshot id, its imagePath an existing file) into `tmp_dir` as "<id>.png".
ScreenshotCopies copy_annotation_screenshots(const state::Json& annotations, const fs::path& tmp_dir);

// One agent turn per working folder at a time (folders inside one another count as one).
class AgentFolderClaim {
 public:
  // Nothing when another turn holds `root`, a folder inside it or one around it. Claimed
  // under the project write lock: a reply's edit written before the claim is in the
  // agent's record, one written after it sees the claim.
  static std::optional<AgentFolderClaim> claim(const fs::path& root);
  // Whether an agent turn works in `root`, a folder inside it or one around it. Asked under
  // the project write lock.
  static bool held_over(const fs::path& root);
  AgentFolderClaim(AgentFolderClaim&& other) noexcept;
  AgentFolderClaim& operator=(AgentFolderClaim&&) = delete;
  AgentFolderClaim(const AgentFolderClaim&) = delete;
  ~AgentFolderClaim();

 private:
  explicit AgentFolderClaim(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

inline constexpr const char* kAgentFolderBusyText =
    "Another AI agent is still working in this project folder. Wait until it has finished, then send again.";

}  // namespace ai

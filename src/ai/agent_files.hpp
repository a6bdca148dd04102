// What an agent turn needs of the project around the agent's run: its working folder, the
// temporary folder with the copied screenshots, and the rule of one agent per folder at a
// time (latex/agent_claim). The record of the project's files is project_record's.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "latex/agent_claim.hpp"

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

// One agent turn per working folder at a time (folders inside one another count as one);
// the claim also holds what others wrote in the folder while the agent worked.
using latex::AgentFolderClaim;

inline constexpr const char* kAgentFolderBusyText =
    "Another AI agent is still working in this project folder. Wait until it has finished, then send again.";

}  // namespace ai

// What an agent turn needs of the project around the agent's run: its working folder,
// the record of its sources before and after (the changes the agent made), the temporary
// folder with the copied screenshots, and the rule of one agent per folder at a time.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ai {

namespace fs = std::filesystem;

inline constexpr const char* kAgentTmpDirName = ".twv_ai_tmp";
inline constexpr size_t kMaxNewFilesListed = 20;

// The folder an agent runs in: the target when it is a folder, else the folder of the
// PDF; canonical.
fs::path agent_root_of(const fs::path& target);

// A file of the record: its bytes as read (a file that is not UTF-8 is kept as it is, so
// it can be put back exactly); "" for a PDF, whose content is never compared.
using ProjectRecord = std::map<std::string, std::string>;  // "/"-separated path -> bytes

// The .tex, .bib, .sty, .cls and .pdf files down to depth 3 below `root` (skipped folders
// not entered, links not followed). A file that cannot be read, or is larger than 16 MiB,
// is left out: it is never taken for changed, and never written back.
ProjectRecord scan_latex_paths(const fs::path& root);

struct RecordDiff {
  std::map<std::string, std::pair<std::string, std::string>> changes;  // path -> (before, after)
  std::vector<std::string> new_files;  // in path order, at most kMaxNewFilesListed
};
// Files of `after` whose content differs from `before` (never a .pdf), and files that
// were not there before. Files that disappeared are not reported.
RecordDiff compare_project_records(const ProjectRecord& before, const ProjectRecord& after);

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
  // Nothing when another turn holds `root`, a folder inside it or one around it.
  static std::optional<AgentFolderClaim> claim(const fs::path& root);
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

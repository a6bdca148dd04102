// One AI agent per project folder at a time, and the writes everybody else makes there while
// it works. An agent turn finds what its agent did by comparing the folder with a record
// taken before the run; a save, a room's write, a restore, an accepted proposal or a
// deletion made meanwhile would look like the agent's. So each of those writers notes what
// it wrote while a claim covers the file, and the turn keeps or puts back only the agent's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace latex {

namespace fs = std::filesystem;

// What the others' last write left in a file: its bytes, or nothing when they removed it;
// `seq` orders the notes of all claims (it only grows).
struct OthersWrite {
  std::optional<std::string> bytes;
  // What the file held before the first of these writes (nothing when it was missing).
  std::optional<std::string> before;
  std::uint64_t seq = 0;
};

class AgentFolderClaim {
 public:
  // Nothing when another claim holds `root`, a folder inside it or one around it. Claimed
  // under the project write lock: a write made before the claim is in the agent's record,
  // one made after it is noted.
  static std::optional<AgentFolderClaim> claim(const fs::path& root);
  // Whether a claim holds `root`, a folder inside it or one around it.
  static bool held_over(const fs::path& root);

  AgentFolderClaim(AgentFolderClaim&& other) noexcept = default;
  AgentFolderClaim& operator=(AgentFolderClaim&&) = delete;
  AgentFolderClaim(const AgentFolderClaim&) = delete;
  ~AgentFolderClaim();

  const fs::path& root() const;
  // The newest note's `seq` so far (0 before any).
  std::uint64_t last_seq() const;
  // What others wrote below the root since the claim, by "/"-joined path below it.
  std::map<std::string, OthersWrite> others_writes() const;
  // Whether others wrote `rel` after the note numbered `seq`.
  bool written_since(const std::string& rel, std::uint64_t seq) const;

  struct Journal;

 private:
  explicit AgentFolderClaim(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  std::shared_ptr<Journal> journal_;
};

// Every writer of a project file but the agent calls this, with the project write lock still
// held, right after it wrote `abs` (its bytes now) or removed it (nothing); `before` is
// what the file held until then (nothing when it was missing).
void note_others_write(const fs::path& abs, const std::optional<std::string>& before,
                       std::optional<std::string_view> bytes);

}  // namespace latex

// Finding a program among candidate paths (the PATH folders, the installers' places). Every
// chat send looks for four agents and every SyncTeX lookup for the synctex program, so an
// answer is kept beside the state of each folder it looked in and of each file it looked at,
// and given again only while every one of them is as it was: a program installed, removed,
// replaced or made executable is seen at the next lookup, as without the keeping.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Kept answers, each beside the marks (stat's inode, mode, modification and change times)
// of the candidates' folders and of the candidates that exist. An answer whose marks are
// younger than `settle` is not kept: timestamps advance by the clock's tick (whole seconds
// on some file systems), so a second change within the tick of the first leaves no trace.
// Nor is one that passed a link to nothing, whose target may appear anywhere.
class ProgramLookups {
 public:
  static constexpr std::chrono::nanoseconds kSettle = std::chrono::seconds(2);
  explicit ProgramLookups(std::chrono::nanoseconds settle = kSettle) : settle_(settle) {}
  ~ProgramLookups();
  ProgramLookups(const ProgramLookups&) = delete;
  ProgramLookups& operator=(const ProgramLookups&) = delete;

  // The index of the first candidate that is an executable regular file (links followed),
  // or nothing when none is.
  std::optional<size_t> first_executable(const std::vector<std::filesystem::path>& candidates);
  // How many lookups looked at the candidates themselves rather than answering as kept.
  size_t searches() const;

  struct Answer;  // an answer with its marks

 private:
  const std::chrono::nanoseconds settle_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Answer>> answers_;
  size_t searches_ = 0;
};

// The process's lookups (never destroyed: a lookup may run while the process ends).
std::optional<size_t> first_executable(const std::vector<std::filesystem::path>& candidates);

// While one lives on a thread, the lookups of that thread that check their kept answers
// look at each folder or file once: the four agents' lookups of one send share the PATH
// folders. For a few lookups made together; a change made meanwhile is seen at the next
// round.
class LookupRound {
 public:
  LookupRound();
  ~LookupRound();
  LookupRound(const LookupRound&) = delete;
  LookupRound& operator=(const LookupRound&) = delete;

 private:
  bool outer_;
};

}  // namespace platform

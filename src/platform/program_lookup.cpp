#include "platform/program_lookup.hpp"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <unordered_map>

namespace platform {
namespace {

constexpr size_t kMaxAnswers = 64;

namespace fs = std::filesystem;

// A folder's or a file's state as stat gives it (links followed). Adding, removing or
// renaming an entry changes its folder's modification time; chmod, chown and a new link
// count change the change time; a file or folder put in another's place has another inode.
struct Mark {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const Mark&) const = default;
};

std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

Mark mark_now(const std::string& path) {
  struct stat st {};
  Mark m;
  if (::stat(path.empty() ? "." : path.c_str(), &st) != 0) return m;
  m.exists = true;
  m.dev = st.st_dev;
  m.ino = st.st_ino;
  m.mode = st.st_mode;
  m.mtime_ns = ns_of(st.st_mtim);
  m.ctime_ns = ns_of(st.st_ctim);
  return m;
}

// The marks taken while a LookupRound lives on this thread.
thread_local std::unordered_map<std::string, Mark>* round_marks = nullptr;

Mark mark_in_round(const std::string& path) {
  if (!round_marks) return mark_now(path);
  auto [it, fresh] = round_marks->try_emplace(path);
  if (fresh) it->second = mark_now(path);
  return it->second;
}

std::int64_t wall_ns() {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return ns_of(now);
}

}  // namespace

struct ProgramLookups::Answer {
  std::optional<size_t> hit;
  std::vector<std::pair<std::string, Mark>> marks;  // in the order taken
  // A link whose target is missing: the target may appear in a folder not marked.
  bool dangling = false;
};

namespace {

using Answer = ProgramLookups::Answer;

// Checks each candidate in order; the folder of each is marked before it is looked at, and
// a candidate that exists without being the hit (a file not executable, a folder) is marked
// itself, as is the hit (through its links: a target replaced or changed shows).
Answer search(const std::vector<fs::path>& candidates) {
  Answer a;
  auto mark = [&](const std::string& path) {
    for (const auto& [p, m] : a.marks)
      if (p == path) return;
    a.marks.emplace_back(path, mark_now(path));
  };
  for (size_t i = 0; i < candidates.size(); ++i) {
    mark(candidates[i].parent_path().string());
    const std::string path = candidates[i].string();
    Mark file = mark_now(path);
    if (!file.exists) {
      struct stat link {};
      if (::lstat(path.c_str(), &link) == 0) a.dangling = true;
      continue;
    }
    a.marks.emplace_back(path, file);
    if (S_ISREG(file.mode) && ::access(path.c_str(), X_OK) == 0) {
      a.hit = i;
      break;
    }
  }
  return a;
}

bool settled(const Answer& a, std::chrono::nanoseconds settle) {
  if (a.dangling) return false;
  const std::int64_t young = wall_ns() - settle.count();
  for (const auto& [path, m] : a.marks)
    if (m.exists && (m.mtime_ns > young || m.ctime_ns > young)) return false;
  return true;
}

bool still_holds(const Answer& a) {
  for (const auto& [path, m] : a.marks)
    if (!(mark_in_round(path) == m)) return false;
  return true;
}

}  // namespace

ProgramLookups::~ProgramLookups() = default;

std::optional<size_t> ProgramLookups::first_executable(const std::vector<fs::path>& candidates) {
  std::string key;
  for (const fs::path& c : candidates) {
    key += c.native();
    key += '\0';
  }
  std::shared_ptr<const Answer> kept;
  {
    std::lock_guard lock(mutex_);
    if (auto it = answers_.find(key); it != answers_.end()) kept = it->second;
  }
  if (kept && still_holds(*kept)) return kept->hit;
  auto fresh = std::make_shared<const Answer>(search(candidates));
  std::lock_guard lock(mutex_);
  ++searches_;
  if (!settled(*fresh, settle_)) {
    answers_.erase(key);
  } else {
    // The lists asked for are a handful (the agents, the TeX programs); a PATH that keeps
    // changing only fills this anew.
    if (answers_.size() >= kMaxAnswers) answers_.clear();
    answers_[key] = fresh;
  }
  return fresh->hit;
}

size_t ProgramLookups::searches() const {
  std::lock_guard lock(mutex_);
  return searches_;
}

std::optional<size_t> first_executable(const std::vector<fs::path>& candidates) {
  static ProgramLookups* lookups = new ProgramLookups;
  return lookups->first_executable(candidates);
}

LookupRound::LookupRound() : outer_(round_marks == nullptr) {
  if (outer_) round_marks = new std::unordered_map<std::string, Mark>;
}

LookupRound::~LookupRound() {
  if (!outer_) return;
  delete round_marks;
  round_marks = nullptr;
}

}  // namespace platform

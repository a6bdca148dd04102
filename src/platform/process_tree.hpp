// Every process of one run: the program run_process starts and all that it starts in turn,
// also those that leave its process group or session. A run owns them all: a stop asks
// them to end (SIGTERM), gives them a short grace, then ends what is left (SIGKILL); when
// the program ends, what it left behind is ended with it (or let go, for a run that asks);
// and when this process dies, even by SIGKILL, the run ends too. Only once nothing of it is
// left (or all that is left was let go) is the tree empty.
//
// Linux: a run keeper (run_keeper_main.cpp), the run's child subreaper, reached through two
// pipes. Windows: a job object with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, the program started
// suspended into it, the grace before TerminateJobObject, and the job's completion port
// telling when its last process is gone.
#pragma once

#include "core/result.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::detail {

class ProcessTree {
 public:
  struct Launch {
    std::filesystem::path program;  // absolute
    std::string argv0;
    std::vector<std::string> args;
    std::vector<std::string> environment;  // "NAME=value"
    std::optional<std::filesystem::path> cwd;
    int std_in = -1;  // the run's streams, handed to the program; -1: /dev/null
    int std_out = -1;
    int std_err = -1;
    std::chrono::milliseconds grace{100};
    // What the program leaves running when it ends by itself goes on (ProcessSpec::Leftovers).
    bool let_go_leftovers = false;
  };

  // The tree with its program started, or the system's text of why it could not start.
  static state::Result<std::unique_ptr<ProcessTree>> start(const Launch& launch);
  // Without a word first, the run is ended as if its caller had died.
  ~ProcessTree();
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;

  // Readable (poll) when the tree has news; take_news() then takes it without blocking.
  int news_fd() const { return reports_; }
  void take_news();
  // The program's wait status, once it has ended.
  std::optional<int> program_status() const { return status_; }
  // Nothing of the run is left.
  bool empty() const { return reports_ < 0; }
  // Asks every process of the run to end; what is left after the grace is killed.
  void end();
  // Waits up to `limit` for the keeper to go once the tree is empty or being ended; one
  // that does not go (a process stuck in the kernel) is left to a reaper thread.
  void reap(std::chrono::milliseconds limit);

 private:
  ProcessTree() = default;
  bool read_reports(bool block_for_a_line);

  pid_t keeper_ = -1;
  int control_ = -1;
  int reports_ = -1;
  std::string pending_;  // report bytes past the last full line
  std::optional<pid_t> program_pid_;
  std::optional<int> start_errno_;
  std::optional<int> status_;
  bool reaped_ = false;
};

// The run keeper's path: beside this executable, else the one this build made.
std::optional<std::filesystem::path> run_keeper_path();

// A child this process no longer waits for is reaped by a thread of its own.
void reap_in_background(pid_t pid);

}  // namespace platform::detail

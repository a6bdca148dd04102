// How run_process talks to ostrivane-run-keeper, the small program that holds every process
// of one run on Linux (see run_keeper_main.cpp):
//
//   ostrivane-run-keeper GRACE_MS LEFTOVERS CWD PROGRAM ARGV0 [ARG...]
//
// LEFTOVERS: what becomes of what PROGRAM leaves running when it ends by itself, ended with
// it (kEndLeftovers) or let go (kLetGoLeftovers: the keeper exits and they go on without it;
// a stop or the caller's end still ends them). PROGRAM runs in CWD ("": the keeper's own,
// which is "/"); standard input, output and error are the run's own streams (handed on to
// PROGRAM), fd 3 carries the caller's commands and fd 4 the keeper's reports.
#pragma once

namespace platform::keeper {

inline constexpr int kControlFd = 3;  // caller -> keeper
inline constexpr int kReportFd = 4;   // keeper -> caller

inline constexpr const char* kEndLeftovers = "end";
inline constexpr const char* kLetGoLeftovers = "let-go";

// The caller's one command: end the whole run now (a stop or a time limit). The end of fd 3
// (the caller closed it, or died) means the same.
inline constexpr char kEndRun = 'T';

// Reports, one line each:
//   "S <pid>"          PROGRAM started
//   "F <errno>"        PROGRAM could not be started (the keeper then ends)
//   "E <wait status>"  PROGRAM ended, as waitpid gave it
// fd 4 reaches its end when the keeper exits, which it does only once nothing of the run is
// left: the run's last process has been reaped.
inline constexpr char kStarted = 'S';
inline constexpr char kStartFailed = 'F';
inline constexpr char kEnded = 'E';

}  // namespace platform::keeper

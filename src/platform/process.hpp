// Child processes: an argument array (never a shell string), their own process group,
// drained pipes, an optional time limit and cancel flag. A run owns every process it starts,
// also those that leave its group or session (process_tree.hpp): a stop, a time limit or the
// program's own end asks them all to end (SIGTERM), kills what is left after a short grace,
// and run_process returns only once nothing of the run is left (or, for a process stuck in
// the kernel, a bounded time later). Nothing of a run outlives this process either.
#pragma once

#include "core/result.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessSpec {
  std::filesystem::path program;  // a path, or a bare name looked up on PATH
  std::vector<std::string> args;  // the arguments after the program's own name
  std::optional<std::filesystem::path> cwd;
  // Set (value) or removed (nullopt) on top of the inherited environment.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::string> stdin_data;  // nothing: standard input is /dev/null
  std::chrono::milliseconds timeout{0};   // 0: no limit
  const std::atomic<bool>* cancel = nullptr;
  // Called for each complete line of standard output (without its line end), as it comes.
  std::function<void(std::string_view)> on_stdout_line;
  // Called after the lines of each read of standard output have gone to on_stdout_line:
  // what they changed can be passed on once for all of them. The views those lines gave
  // stay valid until it returns.
  std::function<void()> on_stdout_read;
  std::function<void(std::string_view)> on_stderr_line;
  size_t max_output_bytes = 64u << 20;  // what is kept of each stream; the rest is drained
  // False: standard output reaches only the line callback and `out` stays empty, so a
  // long stream is not held twice.
  bool keep_stdout = true;
  // What the program leaves running when it ends by itself. A run owns all it starts, so
  // that ends with it; a sign-in lets go of what it leaves (the browser it opened for the
  // author). A stop, the time limit and this program's end end everything of the run alike.
  enum class Leftovers { End, LetGo };
  Leftovers leftovers = Leftovers::End;
  // The longest line the line callbacks are handed. A longer one is never held whole: its
  // bytes are dropped as they come and the callback gets dropped_line_text() in its place.
  size_t max_line_bytes = 64u << 20;
  // True: a line of standard output that is not valid UTF-8 reaches on_stdout_line with its
  // bad bytes replaced by U+FFFD (checked where the output is read, off the caller's thread).
  bool repair_stdout_utf8 = false;
};

// What a line callback gets in place of a line longer than `max_line_bytes`.
std::string dropped_line_text(size_t max_line_bytes);

struct ProcessResult {
  bool started = false;
  std::string spawn_error;  // the system's text when the program could not be started
  int exit_code = -1;       // -1 when it ended by a signal or was killed
  int term_signal = 0;
  bool timed_out = false;
  bool cancelled = false;  // stopped through the cancel flag: the output was cut short
  std::string out;
  std::string err;
  std::chrono::milliseconds duration{0};
  bool success() const { return started && !timed_out && !cancelled && exit_code == 0; }
};

ProcessResult run_process(const ProcessSpec& spec);

// For the moments before this process ends (a restart, the window closed, a termination
// signal): every run a run_process call is waiting for is ended, as its cancel flag would
// end it, and later calls start nothing; waits up to `wait_for_runs` for those calls to
// return. Children must not outlive the program that waits for them: a looping TeX would
// run on with nobody left to stop it (and should this process die first, its runs end all
// the same).
void stop_child_processes(std::chrono::milliseconds wait_for_runs = std::chrono::seconds(1));

// Starts a program and does not wait for it (it is reaped in the background). Standard
// input is /dev/null; with `quiet` its output goes there too instead of to ours. Not a run:
// what it starts (a browser, a console) is meant to outlive this process.
state::ErrorText spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                                bool quiet = false);

// PATH splits at ":"; a hit must be a regular file with a run bit.
std::optional<std::filesystem::path> find_on_path(std::string_view name);
bool is_executable_file(const std::filesystem::path& path);

}  // namespace platform

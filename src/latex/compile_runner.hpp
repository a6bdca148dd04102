// What every compile of a project goes through besides its programs: it never holds up the
// command queue, compiles of one project never overlap, and all of them can be stopped
// before the program ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

namespace latex {

namespace detail {
struct ProjectSlot;
}

// Held for as long as a project's compile runs: one holder per project at a time, waiting
// holders served in the order they asked; different projects never wait for each other.
// Re-entrant on one thread, so a job that holds it across its own edits and the recompile
// that follows (an AI turn) does not lock itself out.
class ProjectCompileLock {
 public:
  explicit ProjectCompileLock(const std::filesystem::path& project_root);
  ~ProjectCompileLock();
  ProjectCompileLock(const ProjectCompileLock&) = delete;
  ProjectCompileLock& operator=(const ProjectCompileLock&) = delete;

 private:
  std::string key_;
  std::shared_ptr<detail::ProjectSlot> slot_;
};

// The start of a compile: hands the command thread on (later commands are served while this
// compile runs), counts the compile as running, then takes the project's lock.
class RunningCompile {
 public:
  explicit RunningCompile(const std::filesystem::path& project_root);
  ~RunningCompile();
  RunningCompile(const RunningCompile&) = delete;
  RunningCompile& operator=(const RunningCompile&) = delete;

 private:
  std::unique_ptr<ProjectCompileLock> lock_;
};

// Stops the programs of every running compile with their process groups (and every other
// child the program waits for), then waits up to `limit` for the compiles to end. For
// restart and close only: no child process starts afterwards.
void stop_running_compiles(std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace latex

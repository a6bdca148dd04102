// One read-check-snapshot-write of a project text file at a time, program-wide. Every
// writer that replaces a project text (a save, a room's write, a restore, an accepted
// proposal, an AI turn's edits, an agent's changes put back) holds it from reading the
// current text to having written the new one, so what it snapshotted or computed its edit
// from is what it replaces.
//
// One lock for every project: each hold is short (a read, a snapshot and an atomic write,
// never a compile, a child process or a request), and a file named through two overlapping
// project roots still has one lock. Order: a project's compile lock, then this, then the
// store lock (taken inside save_snapshot).
#pragma once

#include <mutex>

namespace latex {

class ProjectWriteLock {
 public:
  ProjectWriteLock();
  ProjectWriteLock(const ProjectWriteLock&) = delete;
  ProjectWriteLock& operator=(const ProjectWriteLock&) = delete;

 private:
  std::lock_guard<std::mutex> hold_;
};

}  // namespace latex

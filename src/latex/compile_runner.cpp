/*
 * Gives each project a ticket queue so its compiles run one after another, and counts running
 * compiles so that shutdown can wait for them. Slots are shared through a registry keyed by
 * project path and erased with their last user. The registry's mutex is never held while waiting
 * for a turn, so one busy project does not block others.
 */
#include "latex/compile_runner.hpp"

#include "core/command_thread.hpp"
#include "core/paths.hpp"
#include "platform/process.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace latex {

namespace detail {

// One project's turn-taking: tickets handed out in order, the holder's thread and depth.
struct ProjectSlot {
  std::mutex mutex;
  std::condition_variable turn;
  unsigned long long next_ticket = 0, serving = 0;
  std::thread::id owner;
  int depth = 0;
  int users = 0;  // holders and waiters; guarded by the registry's lock
};

}  // namespace detail

namespace {

using detail::ProjectSlot;

// Slots live while someone holds or waits for them; a sandbox's root is used only once.
struct SlotRegistry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<ProjectSlot>> slots;
};

SlotRegistry& registry() {
  static SlotRegistry* r = new SlotRegistry;  // never destroyed: compiles may outlive main
  return *r;
}

struct RunningCount {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};

RunningCount& running() {
  static RunningCount* r = new RunningCount;
  return *r;
}

}  // namespace

ProjectCompileLock::ProjectCompileLock(const std::filesystem::path& project_root)
    : key_(state::path_key(project_root)) {
  {
    SlotRegistry& r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    auto& slot = r.slots[key_];
    if (!slot) slot = std::make_shared<ProjectSlot>();
    // Counted before waiting, so a holder that leaves meanwhile can't erase the slot under a
    // waiter.
    ++slot->users;
    slot_ = slot;
  }
  std::unique_lock<std::mutex> lk(slot_->mutex);
  // Nested use by the owning thread only deepens the count; taking a ticket here would wait for
  // itself forever.
  if (slot_->depth > 0 && slot_->owner == std::this_thread::get_id()) {
    ++slot_->depth;
    return;
  }
  // The first caller draws 0 while serving is 0 and goes on at once; the next draws 1 and sleeps
  // until serving becomes 1.
  unsigned long long ticket = slot_->next_ticket++;
  slot_->turn.wait(lk, [&] { return slot_->serving == ticket; });
  slot_->owner = std::this_thread::get_id();
  slot_->depth = 1;
}

ProjectCompileLock::~ProjectCompileLock() {
  {
    std::lock_guard<std::mutex> g(slot_->mutex);
    if (--slot_->depth == 0) {
      slot_->owner = std::thread::id();
      ++slot_->serving;
      // Waiters with different tickets share one condition, so all must wake for the right one to
      // see its number.
      slot_->turn.notify_all();
    }
  }
  SlotRegistry& r = registry();
  std::lock_guard<std::mutex> g(r.mutex);
  if (--slot_->users == 0) r.slots.erase(key_);
}

RunningCompile::RunningCompile(const std::filesystem::path& project_root) {
  state::hand_off_command_thread();
  {
    RunningCount& r = running();
    std::lock_guard<std::mutex> g(r.mutex);
    // Counted before the project lock is taken, so compiles still queueing are waited for as well.
    ++r.count;
  }
  lock_ = std::make_unique<ProjectCompileLock>(project_root);
}

RunningCompile::~RunningCompile() {
  // The project is released before the count drops, so a count of zero means no RunningCompile
  // still holds a project.
  lock_.reset();
  RunningCount& r = running();
  std::lock_guard<std::mutex> g(r.mutex);
  --r.count;
  r.changed.notify_all();
}

void stop_running_compiles(std::chrono::milliseconds limit) {
  platform::stop_child_processes();
  RunningCount& r = running();
  std::unique_lock<std::mutex> lk(r.mutex);
  // Gives up after `limit` even if compiles remain, and does not report which case ended the wait.
  r.changed.wait_for(lk, limit, [&] { return r.count == 0; });
}

}  // namespace latex

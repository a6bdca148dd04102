/*
 * Keeps one list, shared by the whole process, with the cancel flag of each living RunningTurn. At
 * the program's end stop_running_turns sets the flags, and wait_for_running_turns sleeps until the
 * destructors have emptied the list or the limit passes.
 */
#include "ai/running_turns.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace ai {
namespace {

struct Running {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<state::CancelFlag> turns;
};
Running& running() {
  static Running* r = new Running;  // never destroyed: a turn's thread may outlive main
  return *r;
}

}  // namespace

RunningTurn::RunningTurn(state::CancelFlag cancel) : cancel_(std::move(cancel)) {
  Running& r = running();
  std::lock_guard<std::mutex> g(r.mutex);
  r.turns.push_back(cancel_);
}

RunningTurn::~RunningTurn() {
  Running& r = running();
  std::lock_guard<std::mutex> g(r.mutex);
  // Removes a single entry, so turns sharing a flag are still counted one by one.
  auto it = std::find(r.turns.begin(), r.turns.end(), cancel_);
  if (it != r.turns.end()) r.turns.erase(it);
  r.changed.notify_all();
}

void stop_running_turns() {
  Running& r = running();
  std::lock_guard<std::mutex> g(r.mutex);
  for (const state::CancelFlag& cancel : r.turns)
    if (cancel) cancel->store(true);
}

bool wait_for_running_turns(std::chrono::milliseconds limit) {
  Running& r = running();
  std::unique_lock<std::mutex> lk(r.mutex);
  // The condition is tested before sleeping, so an empty list returns true at once.
  return r.changed.wait_for(lk, limit, [&] { return r.turns.empty(); });
}

}  // namespace ai

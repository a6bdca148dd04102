// The chat turns under way, so that the program's end can stop them and wait for each to
// settle: an agent turn whose run ends still has to keep the earlier texts of what its agent
// changed in snapshots, or put them back, before the process may go.
#pragma once

#include "core/ai_job.hpp"

#include <chrono>

namespace ai {

// Counts one turn as running for its lifetime; `cancel` is the turn's stop request.
class RunningTurn {
 public:
  explicit RunningTurn(state::CancelFlag cancel);
  ~RunningTurn();
  RunningTurn(const RunningTurn&) = delete;
  RunningTurn& operator=(const RunningTurn&) = delete;

 private:
  state::CancelFlag cancel_;
};

// Asks every running turn to stop, as its stop button would; comes back at once.
void stop_running_turns();
// Waits up to `limit` for the running turns to end; whether they all did.
bool wait_for_running_turns(std::chrono::milliseconds limit);

}  // namespace ai

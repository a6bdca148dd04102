// Background jobs run on threads of their own; none of them may end the process.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace state {

// Starts `body` on a thread of its own (one kept from an earlier job, or a new one).
// Anything it throws is caught at the thread's top and handed, as text, to `on_failure`
// (which marks the job "error"); a throw from `on_failure` itself is swallowed. Gives
// false when no thread could be started, after calling `on_failure` with the reason on
// the calling thread.
bool start_job_thread(std::function<void()> body, std::function<void(const std::string&)> on_failure);

// Work done beside the caller's own, which the caller waits for (wait(), or at the latest
// the destructor) before it goes on past it: started on a thread of its own (as a job is), or
// at once on the calling thread when none can be started. What it throws is swallowed.
class SideTask {
 public:
  explicit SideTask(std::function<void()> work);
  ~SideTask();
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;
  void wait();

 private:
  struct Done;
  std::shared_ptr<Done> done_;
};

}  // namespace state

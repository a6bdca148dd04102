// Background jobs run on threads of their own; none of them may end the process.
#pragma once

#include <functional>
#include <string>

namespace state {

// Starts `body` on a detached thread. Anything it throws is caught at the thread's top
// and handed, as text, to `on_failure` (which marks the job "error"); a throw from
// `on_failure` itself is swallowed. Gives false when no thread could be started, after
// calling `on_failure` with the reason on the calling thread.
bool start_job_thread(std::function<void()> body, std::function<void(const std::string&)> on_failure);

}  // namespace state

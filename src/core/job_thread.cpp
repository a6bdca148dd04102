#include "core/job_thread.hpp"

#include <exception>
#include <system_error>
#include <thread>

namespace state {
namespace {

void report(const std::function<void(const std::string&)>& on_failure, const std::string& text) {
  if (!on_failure) return;
  try {
    on_failure(text);
  } catch (...) {
  }
}

void run_swallowing(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
  }
}

}  // namespace

bool start_job_thread(std::function<void()> body, std::function<void(const std::string&)> on_failure) {
  try {
    std::thread([body = std::move(body), on_failure]() noexcept {
      try {
        body();
      } catch (const std::exception& e) {
        report(on_failure, e.what());
      } catch (...) {
        report(on_failure, "unknown error");
      }
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    report(on_failure, e.what());
    return false;
  }
}

SideTask::SideTask(std::function<void()> work) {
  try {
    thread_ = std::thread([work] { run_swallowing(work); });
  } catch (const std::system_error&) {
    run_swallowing(work);
  }
}

SideTask::~SideTask() { wait(); }

void SideTask::wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace state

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

}  // namespace state

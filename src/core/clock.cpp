/*
 * Brings system, stat and file_clock times to one form, with from_timespec doing the conversion
 * for all of them.
 */
#include "core/clock.hpp"

#include <sys/stat.h>

#include <chrono>

namespace state {
namespace {

double from_timespec(long long sec, long nsec) {
  if (sec < 0) return 0;
  return static_cast<double>(sec) + static_cast<double>(nsec) / 1e9;
}

}  // namespace

double timespec_f64(const timespec& ts) {
  return from_timespec(ts.tv_sec, ts.tv_nsec);
}

double now_ts_f64() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return from_timespec(ts.tv_sec, ts.tv_nsec);
}

double mtime_f64(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return timespec_f64(st.st_mtim);
}

double mtime_f64(std::filesystem::file_time_type time) {
  auto sys = std::chrono::file_clock::to_sys(time);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
  // Tested before the split: half a second before 1970 is -500000000 ns, whose whole seconds
  // divide to 0 and would pass the check in from_timespec.
  if (ns < 0) return 0;
  return from_timespec(ns / 1000000000LL, static_cast<long>(ns % 1000000000LL));
}

}  // namespace state

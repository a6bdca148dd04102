// Times are seconds since the Unix epoch as doubles, fractions kept; before 1970 is 0.
#pragma once

#include <ctime>
#include <filesystem>

namespace state {

double now_ts_f64();
double mtime_f64(const std::filesystem::path& path);  // 0 when it cannot be read
double mtime_f64(std::filesystem::file_time_type time);
// A time read from file metadata (struct stat's st_mtim).
double timespec_f64(const timespec& ts);

}  // namespace state

// Small helpers of the POSIX calls that the process runner and its tree both make.
// Internal to src/platform.
#pragma once

#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

namespace platform::detail {

inline std::string errno_text(int err) { return std::generic_category().message(err); }

// Closes `fd` if open, and marks it closed.
inline void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// NULL-terminated char* views of strings that outlive the spawn call.
inline std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace platform::detail

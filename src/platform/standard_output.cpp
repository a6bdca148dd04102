/*
 * Flushes pending text, duplicates descriptor 1 and only then points it at standard error, so the
 * returned stream keeps the old destination; a function-local static makes this happen once.
 */
#include "platform/standard_output.hpp"

#include <unistd.h>

namespace platform {

std::FILE* claim_standard_output() {
  static std::FILE* const claimed = [] {
    std::fflush(stdout);
    int own = ::dup(STDOUT_FILENO);
    if (own < 0) return stdout;
    std::FILE* stream = ::fdopen(own, "w");
    if (!stream) {
      ::close(own);
      return stdout;
    }
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      std::fclose(stream);
      return stdout;
    }
    return stream;
  }();
  return claimed;
}

}  // namespace platform

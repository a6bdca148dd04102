/*
 * Prints a notice and returns 1, so the self-test reports failure.
 */
#include "app/startup.hpp"

#include <cstdio>

namespace app {

int run_self_test() {
  std::puts("self-test: no self-test scenario is built yet");
  std::fflush(stdout);
  return 1;
}

}  // namespace app

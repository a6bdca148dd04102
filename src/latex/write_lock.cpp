#include "latex/write_lock.hpp"

namespace latex {
namespace {

std::mutex& write_mutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: background jobs may outlive main
  return *m;
}

}  // namespace

ProjectWriteLock::ProjectWriteLock() : hold_(write_mutex()) {}

}  // namespace latex

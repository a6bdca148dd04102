// Memory that runs short on the thread that reads a run's output must not end the program:
// the run fails on its caller's thread, as it does when memory runs short there. This
// executable puts its own operator new in front of the library's to make one allocation
// on another thread fail.
#include "platform/process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

// While armed, the first allocation of at least kFailingSize bytes made by a thread other
// than the test's own throws.
constexpr size_t kFailingSize = 4096;
std::atomic<bool> armed{false};
std::thread::id test_thread;

}  // namespace

void* operator new(size_t size) {
  if (size >= kFailingSize && armed.load() && std::this_thread::get_id() != test_thread && armed.exchange(false))
    throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

TEST(RunProcess, MemoryShortOnTheOutputReadingThreadFailsTheRunOnItsCaller) {
  // In a child of its own: a failure that ends the program must not end the test run.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::ProcessSpec spec;
    spec.program = "/bin/sh";
    // Enough lines in one read that the reading thread's list of them outgrows kFailingSize.
    spec.args = {"-c", "seq 1 50000"};
    spec.timeout = std::chrono::seconds(20);
    size_t lines = 0;
    spec.on_stdout_line = [&](std::string_view) { ++lines; };
    test_thread = std::this_thread::get_id();
    armed = true;
    int code = 3;  // the run ended without failing
    try {
      (void)platform::run_process(spec);
    } catch (const std::bad_alloc&) {
      code = armed.load() ? 4 : 0;  // 4: it failed, but not where the test made it fail
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the program ended with signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the run ended as if nothing failed; 4: no allocation failed on the reading thread";
}

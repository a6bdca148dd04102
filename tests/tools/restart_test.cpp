#include "test_support.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

using namespace testing_support;

namespace {

// A copy of the probe per test, so that taking its run bit away touches nothing shared.
fs::path copy_probe(const TempDir& dir) {
  fs::path probe = dir / "probe";
  fs::copy_file(OSTRI_RESTART_PROBE, probe);
  fs::permissions(probe, fs::perms::owner_all);
  return probe;
}

std::string wait_for_lines(const fs::path& file, size_t lines) {
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    text = read_file(file);
    if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text;
}

// Starts the probe as a program of its own and gives its exit code. Not through
// run_process: a run ends what its program leaves behind, and the restarted instance is
// just that.
int run_probe(const fs::path& probe, const std::vector<std::string>& args) {
  std::vector<std::string> argv_s{probe.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(RestartSelf, StartsTheSameProgramWithTheSameArgumentsAndEndsWithZero) {
  TempDir dir;
  auto mark = dir / "runs.txt";
  EXPECT_EQ(run_probe(copy_probe(dir), {mark.string(), "3", "with space", ""}), 0);
  std::string line = "run [" + mark.string() + "] [3] [with space] []\n";
  EXPECT_EQ(wait_for_lines(mark, 3), line + line + line);
}

TEST(RestartSelf, FailsWithTheSystemsTextWhenTheNewInstanceCannotStart) {
  TempDir dir;
  auto mark = dir / "runs.txt";
  EXPECT_EQ(run_probe(copy_probe(dir), {mark.string(), "2", "--drop-exec-bit"}), 3);
  EXPECT_EQ(read_file(mark), "run [" + mark.string() + "] [2] [--drop-exec-bit]\nfailed: Permission denied\n");
}

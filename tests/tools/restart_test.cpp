#include "platform/process.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace

TEST(RestartSelf, StartsTheSameProgramWithTheSameArgumentsAndEndsWithZero) {
  TempDir dir;
  auto mark = dir / "runs.txt";
  platform::ProcessSpec spec;
  spec.program = copy_probe(dir);
  spec.args = {mark.string(), "3", "with space", ""};
  spec.timeout = std::chrono::seconds(60);
  auto r = platform::run_process(spec);
  EXPECT_EQ(r.exit_code, 0);
  std::string line = "run [" + mark.string() + "] [3] [with space] []\n";
  EXPECT_EQ(wait_for_lines(mark, 3), line + line + line);
}

TEST(RestartSelf, FailsWithTheSystemsTextWhenTheNewInstanceCannotStart) {
  TempDir dir;
  auto mark = dir / "runs.txt";
  platform::ProcessSpec spec;
  spec.program = copy_probe(dir);
  spec.args = {mark.string(), "2", "--drop-exec-bit"};
  spec.timeout = std::chrono::seconds(60);
  auto r = platform::run_process(spec);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(read_file(mark), "run [" + mark.string() + "] [2] [--drop-exec-bit]\nfailed: Permission denied\n");
}

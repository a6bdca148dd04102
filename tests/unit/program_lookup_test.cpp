#include "platform/program_lookup.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

using namespace testing_support;

namespace {

// A change a whole tick of the file system's clock after the last one, so that it shows in
// the timestamps.
void next_tick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// Folders whose timestamps lie a day back, so that a change now always shows in them.
void age(const std::vector<fs::path>& folders) {
  for (const fs::path& f : folders) touch_at(f, time(nullptr) - 86400);
}

}  // namespace

// A kept answer is given again only while nothing it looked at changed: each change that
// makes another candidate the answer is seen at the next lookup, and nothing else makes
// the lookup search again.
TEST(ProgramLookups, KeptAnswerHoldsUntilSomethingItLookedAtChanges) {
  TempDir dir;
  const fs::path a = dir / "a", b = dir / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  write_file(a / "tool", "#!/bin/sh\n");  // there, but not executable
  age({a, b});
  const std::vector<fs::path> candidates{a / "tool", b / "tool", dir / "c" / "tool"};
  platform::ProgramLookups lookups(std::chrono::nanoseconds(0));
  auto searched_again = [&, last = size_t{0}]() mutable {
    bool again = lookups.searches() != last;
    last = lookups.searches();
    return again;
  };

  EXPECT_EQ(lookups.first_executable(candidates), std::nullopt);
  EXPECT_TRUE(searched_again());
  EXPECT_EQ(lookups.first_executable(candidates), std::nullopt);
  EXPECT_FALSE(searched_again());  // nothing changed: the kept answer

  struct Step {
    const char* what;
    std::function<void()> change;
    std::optional<size_t> answer;
  };
  const std::vector<Step> steps = {
      {"installed in a later folder", [&] { write_executable(b / "tool", "#!/bin/sh\n"); }, 1},
      {"made executable in an earlier folder", [&] { fs::permissions(a / "tool", fs::perms::owner_exec, fs::perm_options::add); }, 0},
      {"removed", [&] { fs::remove(a / "tool"); }, 1},
      {"a folder put in its place", [&] { fs::create_directories(a / "tool"); }, 1},
      {"the later one's run bit taken", [&] { fs::permissions(b / "tool", fs::perms::all, fs::perm_options::remove); fs::permissions(b / "tool", fs::perms::owner_read, fs::perm_options::add); }, std::nullopt},
      {"a missing folder made, with the program", [&] { write_executable(dir / "c" / "tool", "#!/bin/sh\n"); }, 2},
      {"replaced by another file", [&] { fs::remove(dir / "c" / "tool"); write_file(dir / "c" / "tool", "data"); }, std::nullopt},
      {"a link to a program not there yet", [&] { fs::remove(b / "tool"); fs::create_symlink(dir / "elsewhere" / "tool", b / "tool"); }, std::nullopt},
      {"the link's program put in place", [&] { write_executable(dir / "elsewhere" / "tool", "#!/bin/sh\n"); }, 1},
      {"the link's program replaced by data", [&] { fs::remove(dir / "elsewhere" / "tool"); write_file(dir / "elsewhere" / "tool", "data"); }, std::nullopt},
  };
  for (const Step& step : steps) {
    next_tick();
    step.change();
    EXPECT_EQ(lookups.first_executable(candidates), step.answer) << step.what;
    EXPECT_TRUE(searched_again()) << step.what;
  }
  // Settled again: kept once more.
  age({a, b, dir / "c"});
  EXPECT_EQ(lookups.first_executable(candidates), std::nullopt);
  EXPECT_TRUE(searched_again());  // the folders' times were set
  EXPECT_EQ(lookups.first_executable(candidates), std::nullopt);
  EXPECT_FALSE(searched_again());
  // Another list (another PATH) is its own lookup.
  EXPECT_EQ(lookups.first_executable({b / "tool", a / "tool"}), std::nullopt);
  EXPECT_TRUE(searched_again());
}

// An answer that looked at something changed within the settling time is not kept: a second
// change in the same tick of the clock would leave the timestamps as they were.
TEST(ProgramLookups, AnswerOfJustChangedFoldersIsSearchedAgain) {
  TempDir dir;
  write_executable(dir / "bin" / "tool", "#!/bin/sh\n");
  platform::ProgramLookups lookups;  // the settling time the process uses
  EXPECT_EQ(lookups.first_executable({dir / "bin" / "tool"}), 0u);
  EXPECT_EQ(lookups.first_executable({dir / "bin" / "tool"}), 0u);
  EXPECT_EQ(lookups.searches(), 2u);
  // Removed within the same tick as it was made: seen all the same.
  fs::remove(dir / "bin" / "tool");
  EXPECT_EQ(lookups.first_executable({dir / "bin" / "tool"}), std::nullopt);
}

// Within a round, each folder is looked at once: a change made meanwhile shows at the next
// round, never as a wrong answer after the round.
TEST(ProgramLookups, RoundLooksOnceAndTheNextRoundSeesChanges) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  age({dir / "bin"});
  platform::ProgramLookups lookups(std::chrono::nanoseconds(0));
  const std::vector<fs::path> tool{dir / "bin" / "tool"};
  EXPECT_EQ(lookups.first_executable(tool), std::nullopt);
  next_tick();
  {
    platform::LookupRound round;
    EXPECT_EQ(lookups.first_executable(tool), std::nullopt);
    write_executable(dir / "bin" / "tool", "#!/bin/sh\n");
    EXPECT_EQ(lookups.first_executable(tool), std::nullopt);  // the folder as the round saw it
  }
  EXPECT_EQ(lookups.first_executable(tool), 0u);
}

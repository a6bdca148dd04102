#include "latex/compile_runner.hpp"

#include "core/command_thread.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Holds a project's lock on a thread of its own until told to let go.
class Holder {
 public:
  explicit Holder(fs::path root) {
    thread_ = std::thread([this, root] {
      latex::ProjectCompileLock lock(root);
      taken_.set_value();
      release_.get_future().wait();
    });
  }
  ~Holder() {
    release();
    thread_.join();
  }
  bool taken_within(std::chrono::milliseconds limit) { return taken_future_.wait_for(limit) == std::future_status::ready; }
  void release() {
    if (!released_.exchange(true)) release_.set_value();
  }

 private:
  std::promise<void> taken_, release_;
  std::future<void> taken_future_ = taken_.get_future();
  std::atomic<bool> released_{false};
  std::thread thread_;
};

}  // namespace

TEST(ProjectCompileLock, OneHolderPerProjectOthersSideBySide) {
  TempDir dir;
  fs::create_directories(dir / "p");
  fs::create_directories(dir / "q");
  Holder first(dir / "p");
  ASSERT_TRUE(first.taken_within(10s));
  // The same project by another spelling of its path waits; another project does not.
  Holder same(dir / "q/../p");
  Holder other(dir / "q");
  EXPECT_TRUE(other.taken_within(10s));
  EXPECT_FALSE(same.taken_within(300ms));
  first.release();
  EXPECT_TRUE(same.taken_within(10s));
}

TEST(ProjectCompileLock, WaitingHoldersAreServedInTheOrderTheyAsked) {
  TempDir dir;
  Holder first(dir.path());
  ASSERT_TRUE(first.taken_within(10s));
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      latex::ProjectCompileLock lock(dir.path());
      std::lock_guard<std::mutex> g(m);
      order.push_back(i);
    });
    std::this_thread::sleep_for(150ms);  // each asks well after the one before
  }
  first.release();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ProjectCompileLock, ReentrantOnItsOwnThread) {
  TempDir dir;
  std::promise<void> done;
  std::thread job([&] {
    // An AI turn holds the lock across its edits, then recompiles, which takes it again.
    latex::ProjectCompileLock turn(dir.path());
    {
      latex::ProjectCompileLock recompile(dir.path());
    }
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  job.join();
  Holder after(dir.path());
  EXPECT_TRUE(after.taken_within(10s)) << "the lock is free once the outer holder lets go";
}

TEST(RunningCompile, HandsTheCommandThreadOnOnceBeforeItWaits) {
  TempDir dir;
  Holder busy(dir.path());
  ASSERT_TRUE(busy.taken_within(10s));
  std::atomic<int> hand_offs{0};
  std::promise<void> handed;
  std::thread command([&] {
    state::CommandHandOffScope scope([&] {
      ++hand_offs;
      handed.set_value();
    });
    latex::RunningCompile compile(dir.path());  // waits for `busy`
    latex::RunningCompile nested(dir.path());
  });
  // The hand-off comes before the wait for the project, so later commands never wait on it.
  EXPECT_EQ(handed.get_future().wait_for(10s), std::future_status::ready);
  busy.release();
  command.join();
  EXPECT_EQ(hand_offs.load(), 1);
  // Outside a serving loop nothing is handed on.
  latex::RunningCompile alone(dir / "elsewhere");
  EXPECT_EQ(hand_offs.load(), 1);
}

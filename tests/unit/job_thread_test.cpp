#include "core/job_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// Runs one job and gives what its failure handler received ("" when it was not called).
std::string failure_of(std::function<void()> body) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto future = done->get_future();
  bool started = state::start_job_thread(
      [body, done] {
        body();
        done->set_value("");
      },
      [done](const std::string& why) { done->set_value(why); });
  EXPECT_TRUE(started);
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return future.get();
}

}  // namespace

TEST(StartJobThread, CatchesEverythingAtTheTopOfTheThread) {
  EXPECT_EQ(failure_of([] {}), "");
  EXPECT_EQ(failure_of([] { throw std::runtime_error("disk full"); }), "disk full");
  EXPECT_EQ(failure_of([] { throw 42; }), "unknown error");
}

TEST(StartJobThread, AFailingFailureHandlerDoesNotEndTheProcess) {
  auto reached = std::make_shared<std::promise<void>>();
  auto future = reached->get_future();
  state::start_job_thread([] { throw std::logic_error("first"); },
                          [reached](const std::string&) {
                            reached->set_value();
                            throw std::runtime_error("second");
                          });
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the thread unwinds without terminate()
}

// Threads are kept for later jobs: what a job held is let go when it ends (not when its
// thread next works), and a job that waits for work it started itself still gets it done.
TEST(StartJobThread, AKeptThreadLetsGoOfItsJobAndNeverStarvesAWaitingOne) {
  for (int round = 0; round < 3; ++round) {
    auto held = std::make_shared<int>(round);
    std::weak_ptr<int> watch = held;
    auto inner_ran = std::make_shared<std::promise<bool>>();
    auto result = inner_ran->get_future();
    ASSERT_TRUE(state::start_job_thread(
        [held = std::move(held), inner_ran] {
          bool ran = false;
          {
            state::SideTask beside([&ran] { ran = true; });
          }
          inner_ran->set_value(ran);
          (void)held;
        },
        nullptr));
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(result.get());
    for (int i = 0; i < 1000 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(watch.expired()) << "round " << round;
  }
}

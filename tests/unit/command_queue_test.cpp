#include "app/command_queue.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace testing_support;
using state::Json;

namespace {

class NoRestart : public app::ShellHooks {
 public:
  std::string restart() override { return "no restart here"; }
};

Json prefs_call(int size) {
  return Json{{"name", "save_editor_prefs"}, {"arguments", Json{{"fontSize", size}}}};
}

}  // namespace

TEST(CommandQueue, ServesCommandsOneAtATimeInArrivalOrder) {
  TempDir data;
  auto st = make_state(data.path());
  NoRestart shell;
  std::vector<int> answered;
  std::thread::id worker;
  bool one_thread = true;
  {
    app::CommandQueue queue(st, shell);
    for (int i = 0; i < 200; ++i) {
      queue.submit("dispatch_tool", prefs_call(10 + i % 19), [&, i](app::CommandReply r) {
        // `done` runs on the one command thread, never on the submitter's.
        if (worker == std::thread::id()) worker = std::this_thread::get_id();
        one_thread = one_thread && worker == std::this_thread::get_id() && worker != std::thread::id();
        EXPECT_EQ(r.value["structuredContent"]["editorPrefs"]["fontSize"], 10 + i % 19);
        answered.push_back(i);
      });
    }
    // call() waits behind everything submitted before it.
    auto last = queue.call("dispatch_tool", Json{{"name", "save_editor_prefs"}});
    EXPECT_EQ(last.value["structuredContent"]["editorPrefs"]["fontSize"], 10 + 199 % 19);
    EXPECT_EQ(answered.size(), 200u);
    for (int i = 0; i < 100; ++i)
      queue.submit("dispatch_tool", prefs_call(20), [&](app::CommandReply) { answered.push_back(-1); });
  }  // the destructor serves what is still waiting before it stops
  ASSERT_EQ(answered.size(), 300u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(answered[i], i);
  EXPECT_TRUE(one_thread);
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(CommandQueue, ManySubmittersEachGetTheirOwnAnswer) {
  TempDir data;
  auto st = make_state(data.path());
  NoRestart shell;
  app::CommandQueue queue(st, shell);
  std::vector<std::thread> callers;
  std::atomic<int> right{0};
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto r = queue.call("dispatch_tool", Json{{"name", "no_such_tool_" + std::to_string(t)}});
        if (r.value["structuredContent"]["error"] == "Unknown or disallowed tool: no_such_tool_" + std::to_string(t))
          ++right;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(right.load(), 160);
}

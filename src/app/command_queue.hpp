// Commands are served one at a time, in the order they arrive, on a thread of their own,
// so whoever delivers them (the window's main loop, the host's server) never waits on a tool.
#pragma once

#include "app/command_channel.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace app {

class CommandQueue {
 public:
  using Done = std::function<void(CommandReply)>;

  CommandQueue(state::SharedState st, ShellHooks& shell);
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // `done` runs on the command thread once the command has its answer.
  void submit(std::string command, Json args, Done done);
  // Submits and waits for the answer.
  CommandReply call(std::string command, Json args);

 private:
  struct Item {
    std::string command;
    Json args;
    Done done;
  };
  void run();

  state::SharedState state_;
  ShellHooks& shell_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> items_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace app

// Commands are served one at a time, in the order they arrive, on a thread of their own,
// so whoever delivers them (the window's main loop, the host's server) never waits on a tool.
// A command that starts a compile hands the serving on (state::hand_off_command_thread): a
// fresh thread serves the commands behind it, and the compile finishes and answers on the
// thread it began on. So no command waits behind a compile, and everything else keeps
// its order.
#pragma once

#include "app/command_channel.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace app {

class CommandQueue {
 public:
  using Done = std::function<void(CommandReply)>;

  CommandQueue(state::SharedState st, ShellHooks& shell);
  // Serves what is still waiting, and waits for handed-off commands to answer.
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // `done` runs on the thread that served the command, once it has its answer.
  void submit(std::string command, Json args, Done done);
  // Submits and waits for the answer.
  CommandReply call(std::string command, Json args);

 private:
  struct Item {
    std::string command;
    Json args;
    Done done;
  };
  void serve();
  CommandReply run(const Item& item);
  void start_server_locked();

  state::SharedState state_;
  ShellHooks& shell_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> items_;
  bool stopping_ = false;
  // The serving thread and those still finishing a handed-off command; joined once done.
  std::list<std::thread> threads_;
  std::vector<std::thread::id> finished_;
};

}  // namespace app

// Commands are served one at a time, in the order they arrive, on a thread of their own,
// so whoever delivers them (the window's main loop, the host's server) never waits on a tool.
// A command that starts a compile, or waits on the network or on an outside program (the
// update check, the sign-in probe, agy's model list and usage), hands the serving on
// (state::hand_off_command_thread): a fresh thread serves the commands behind it, and the
// long command finishes and answers on the thread it began on. So no save waits behind a
// compile or a slow network, and everything else keeps its order. A caller of call() waits
// anyway: when nothing runs or waits, it serves its command itself, in the same turn, without
// handing it to another thread and back.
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
  // Submits and waits for the answer; when the queue is idle the calling thread serves it.
  CommandReply call(std::string command, Json args);

 private:
  struct Item {
    std::string command;
    Json args;
    Done done;
  };
  void serve();
  CommandReply serve_inline(const Item& item);
  void release_serving();
  CommandReply run(const Item& item);
  void start_server_locked();

  state::SharedState state_;
  ShellHooks& shell_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> items_;
  bool stopping_ = false;
  // One command at a time: held by whoever runs one (a serving thread or a caller of call())
  // until it answers or hands the queue on.
  bool serving_ = false;
  // A caller's command answered while its after-answer work is still to do: the serving
  // thread does it, still in that command's turn.
  std::function<void()> pending_after_;
  // The serving thread and those still finishing a handed-off command; joined once done.
  std::list<std::thread> threads_;
  std::vector<std::thread::id> finished_;
};

}  // namespace app

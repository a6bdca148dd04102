// A thread that serves commands one after another can be handed on: a command about to wait
// long (a compile) asks for it, and the serving loop has a fresh thread carry on with the
// commands behind it while this one finishes the long command and answers it.
#pragma once

#include <functional>

namespace state {

// Set by a serving loop around each command it runs on the current thread.
class CommandHandOffScope {
 public:
  explicit CommandHandOffScope(std::function<void()> hand_off);
  ~CommandHandOffScope();
  CommandHandOffScope(const CommandHandOffScope&) = delete;
  CommandHandOffScope& operator=(const CommandHandOffScope&) = delete;

 private:
  std::function<void()> hand_off_;
  std::function<void()>* outer_;
};

// Hands the serving of later commands on to another thread, once per command; does nothing
// on a thread that serves no commands (a background job) or after the first call.
void hand_off_command_thread();

}  // namespace state

/*
 * Keeps, per thread, a pointer to the innermost scope's callback; nested scopes must end in
 * reverse order.
 */
#include "core/command_thread.hpp"

#include <utility>

namespace state {
namespace {

thread_local std::function<void()>* current_hand_off = nullptr;

}  // namespace

CommandHandOffScope::CommandHandOffScope(std::function<void()> hand_off)
    : hand_off_(std::move(hand_off)), outer_(current_hand_off) {
  current_hand_off = &hand_off_;
}

CommandHandOffScope::~CommandHandOffScope() { current_hand_off = outer_; }

void hand_off_command_thread() {
  if (!current_hand_off || !*current_hand_off) return;
  // Emptied before the call, so a request made from within hand_off returns at once.
  std::function<void()> hand_off = std::move(*current_hand_off);
  *current_hand_off = nullptr;
  hand_off();
}

}  // namespace state

#include "app/command_queue.hpp"

#include "core/command_thread.hpp"

#include <algorithm>

namespace app {

CommandQueue::CommandQueue(state::SharedState st, ShellHooks& shell) : state_(std::move(st)), shell_(shell) {
  std::lock_guard<std::mutex> g(mutex_);
  start_server_locked();
}

CommandQueue::~CommandQueue() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A thread joined here may start the next server before it ends; the loop takes that too.
  for (;;) {
    std::thread t;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (threads_.empty()) break;
      t = std::move(threads_.front());
      threads_.pop_front();
      // Once joined its id may come back on a new thread, which must not be taken for it.
      std::erase(finished_, t.get_id());
    }
    if (t.joinable()) t.join();
  }
}

void CommandQueue::submit(std::string command, Json args, Done done) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    items_.push_back(Item{std::move(command), std::move(args), std::move(done)});
  }
  wake_.notify_all();
}

CommandReply CommandQueue::call(std::string command, Json args) {
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  submit(std::move(command), std::move(args), [promise](CommandReply r) { promise->set_value(std::move(r)); });
  return future.get();
}

void CommandQueue::start_server_locked() {
  // Threads that finished a handed-off command are joined here, so they never pile up.
  for (auto it = threads_.begin(); it != threads_.end();) {
    auto done = std::find(finished_.begin(), finished_.end(), it->get_id());
    if (done == finished_.end()) {
      ++it;
      continue;
    }
    finished_.erase(done);
    it->join();
    it = threads_.erase(it);
  }
  threads_.emplace_back([this] { serve(); });
}

CommandReply CommandQueue::run(const Item& item) {
  try {
    return handle_command(state_, item.command, item.args, shell_);
  } catch (const std::exception& e) {
    return CommandReply::failure(std::string("internal error: ") + e.what());
  } catch (...) {
    return CommandReply::failure("internal error");
  }
}

void CommandQueue::serve() {
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> lk(mutex_);
      wake_.wait(lk, [this] { return stopping_ || !items_.empty(); });
      if (items_.empty()) break;
      item = std::move(items_.front());
      items_.pop_front();
    }
    bool handed_off = false;
    CommandReply reply;
    {
      state::CommandHandOffScope scope([this, &handed_off] {
        handed_off = true;
        std::lock_guard<std::mutex> g(mutex_);
        start_server_locked();
      });
      reply = run(item);
    }
    if (item.done) item.done(std::move(reply));
    if (handed_off) break;  // another thread serves the queue now
  }
  std::lock_guard<std::mutex> g(mutex_);
  finished_.push_back(std::this_thread::get_id());
}

}  // namespace app

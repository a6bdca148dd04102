#include "app/command_queue.hpp"

namespace app {

CommandQueue::CommandQueue(state::SharedState st, ShellHooks& shell)
    : state_(std::move(st)), shell_(shell), worker_([this] { run(); }) {}

CommandQueue::~CommandQueue() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void CommandQueue::submit(std::string command, Json args, Done done) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    items_.push_back(Item{std::move(command), std::move(args), std::move(done)});
  }
  wake_.notify_one();
}

CommandReply CommandQueue::call(std::string command, Json args) {
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  submit(std::move(command), std::move(args), [promise](CommandReply r) { promise->set_value(std::move(r)); });
  return future.get();
}

void CommandQueue::run() {
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> lk(mutex_);
      wake_.wait(lk, [this] { return stopping_ || !items_.empty(); });
      if (items_.empty()) return;
      item = std::move(items_.front());
      items_.pop_front();
    }
    CommandReply reply;
    try {
      reply = handle_command(state_, item.command, item.args, shell_);
    } catch (const std::exception& e) {
      reply = CommandReply::failure(std::string("internal error: ") + e.what());
    } catch (...) {
      reply = CommandReply::failure("internal error");
    }
    if (item.done) item.done(std::move(reply));
  }
}

}  // namespace app

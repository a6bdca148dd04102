#include "app/command_queue.hpp"

#include "core/command_thread.hpp"

#include <algorithm>
#include <utility>

namespace app {
namespace {

// What a command left for after its answer; it must not take the serving thread down.
void run_after(const std::function<void()>& after) noexcept {
  if (!after) return;
  try {
    after();
  } catch (...) {
  }
}

}  // namespace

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
  {
    std::unique_lock<std::mutex> lk(mutex_);
    if (!serving_ && items_.empty() && !stopping_) {
      // Nothing waits and nothing runs: this caller would only wait for the serving thread,
      // so it serves the command itself and saves the two thread switches of a hand-off.
      serving_ = true;
      lk.unlock();
      return serve_inline(Item{std::move(command), std::move(args), nullptr});
    }
  }
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  submit(std::move(command), std::move(args), [promise](CommandReply r) { promise->set_value(std::move(r)); });
  return future.get();
}

CommandReply CommandQueue::serve_inline(const Item& item) {
  bool handed_off = false;
  CommandReply reply;
  {
    // A long command hands the queue to the serving thread, which takes what came meanwhile.
    state::CommandHandOffScope scope([this, &handed_off] {
      handed_off = true;
      release_serving();
    });
    reply = run(item);
  }
  if (handed_off) {
    run_after(std::exchange(reply.after_answer, nullptr));
    return reply;
  }
  if (reply.after_answer) {
    // The caller answers now; the serving thread does the rest in this command's turn.
    {
      std::lock_guard<std::mutex> g(mutex_);
      pending_after_ = std::exchange(reply.after_answer, nullptr);
    }
    wake_.notify_all();
    return reply;
  }
  release_serving();
  return reply;
}

void CommandQueue::release_serving() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    serving_ = false;
  }
  wake_.notify_all();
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
      // A caller serving its own command holds the turn; what arrives meanwhile waits for it.
      wake_.wait(lk, [this] { return pending_after_ || (!serving_ && (stopping_ || !items_.empty())); });
      if (pending_after_) {
        auto after = std::exchange(pending_after_, nullptr);
        lk.unlock();
        run_after(after);
        lk.lock();
        serving_ = false;
        lk.unlock();
        wake_.notify_all();
        continue;
      }
      if (items_.empty()) break;
      item = std::move(items_.front());
      items_.pop_front();
      serving_ = true;
    }
    bool handed_off = false;
    CommandReply reply;
    {
      state::CommandHandOffScope scope([this, &handed_off] {
        handed_off = true;
        std::lock_guard<std::mutex> g(mutex_);
        serving_ = false;
        start_server_locked();
      });
      reply = run(item);
    }
    auto after = std::exchange(reply.after_answer, nullptr);
    if (item.done) item.done(std::move(reply));
    run_after(after);
    if (handed_off) break;  // another thread serves the queue now
    // The answer is out before the next command starts, as with one thread alone.
    std::lock_guard<std::mutex> g(mutex_);
    serving_ = false;
  }
  std::lock_guard<std::mutex> g(mutex_);
  finished_.push_back(std::this_thread::get_id());
}

}  // namespace app

#include "cli_providers/sign_in_process.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace cli_providers {
namespace {

struct Running {
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<bool> ended;  // guarded by Slot::mutex
};

struct Slot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Running> running;
};

Slot& slot() {
  static Slot* s = new Slot;  // never destroyed: a sign-in thread may outlive static teardown
  return *s;
}

constexpr auto kEndWait = std::chrono::seconds(5);

// Under the slot's lock: asks the running sign-in to end and waits until it has.
void end_locked(std::unique_lock<std::mutex>& lock) {
  Slot& s = slot();
  if (!s.running) return;
  Running r = *s.running;
  r.stop->store(true);
  s.changed.wait_for(lock, kEndWait, [&] { return *r.ended; });
  if (s.running && s.running->ended == r.ended) s.running.reset();
}

}  // namespace

void start_sign_in(platform::ProcessSpec command, std::chrono::milliseconds limit) {
  Slot& s = slot();
  std::unique_lock<std::mutex> lock(s.mutex);
  end_locked(lock);
  Running r{std::make_shared<std::atomic<bool>>(false), std::make_shared<bool>(false)};
  command.stdin_data.reset();
  command.timeout = limit;
  command.cancel = r.stop.get();
  command.keep_stdout = false;
  command.max_output_bytes = 64u << 10;
  // The login opens the author's browser (through $BROWSER or xdg-open, as its child): that
  // stays once the login is done. A new sign-in, the limit or the program's end still end
  // a login that is waiting, with all it holds.
  command.leftovers = platform::ProcessSpec::Leftovers::LetGo;
  s.running = r;
  std::thread([command = std::move(command), r] {
    (void)platform::run_process(command);
    Slot& s = slot();
    std::lock_guard<std::mutex> g(s.mutex);
    *r.ended = true;
    if (s.running && s.running->ended == r.ended) s.running.reset();
    s.changed.notify_all();
  }).detach();
}

void end_sign_in() {
  Slot& s = slot();
  std::unique_lock<std::mutex> lock(s.mutex);
  end_locked(lock);
}

bool sign_in_running() {
  Slot& s = slot();
  std::lock_guard<std::mutex> g(s.mutex);
  return s.running.has_value();
}

}  // namespace cli_providers

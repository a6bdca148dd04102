#include "core/job_thread.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace state {
namespace {

void report(const std::function<void(const std::string&)>& on_failure, const std::string& text) {
  if (!on_failure) return;
  try {
    on_failure(text);
  } catch (...) {
  }
}

void run_swallowing(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
  }
}

// Threads kept a while after their work, so that the next job starts on one already there:
// on a busy machine a new thread may wait a whole time slice before it first runs, where a
// sleeping one that is woken runs at once. A thread idle for kIdleLife ends.
class ThreadPool {
 public:
  // Throws std::system_error when no thread is idle and none can be started.
  void run(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    if (!idle_.empty()) {
      Worker* w = idle_.back();
      idle_.pop_back();
      w->job = std::move(work);
      lock.unlock();
      w->wake.notify_one();
      return;
    }
    lock.unlock();
    auto* w = new Worker;
    w->job = std::move(work);
    try {
      std::thread([this, w] { loop(w); }).detach();
    } catch (...) {
      delete w;
      throw;
    }
  }

 private:
  static constexpr auto kIdleLife = std::chrono::seconds(30);
  struct Worker {
    std::function<void()> job;  // set only under the pool's lock while the worker is idle
    std::condition_variable wake;
  };

  void loop(Worker* w) {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        if (!w->job && !w->wake.wait_for(lock, kIdleLife, [w] { return bool(w->job); })) {
          std::erase(idle_, w);
          lock.unlock();
          delete w;
          return;
        }
        job = std::move(w->job);
        w->job = nullptr;
      }
      job();
      job = nullptr;  // what the job holds goes before the thread is offered again
      std::lock_guard lock(mutex_);
      idle_.push_back(w);
    }
  }

  std::mutex mutex_;
  std::vector<Worker*> idle_;
};

// Made once and never destroyed: idle threads may still wait on it while the process ends.
ThreadPool& pool() {
  static ThreadPool* p = new ThreadPool;
  return *p;
}

}  // namespace

bool start_job_thread(std::function<void()> body, std::function<void(const std::string&)> on_failure) {
  try {
    pool().run([body = std::move(body), on_failure]() noexcept {
      try {
        body();
      } catch (const std::exception& e) {
        report(on_failure, e.what());
      } catch (...) {
        report(on_failure, "unknown error");
      }
    });
    return true;
  } catch (const std::system_error& e) {
    report(on_failure, e.what());
    return false;
  }
}

struct SideTask::Done {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  void set() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    cv.notify_all();
  }
};

SideTask::SideTask(std::function<void()> work) : done_(std::make_shared<Done>()) {
  try {
    pool().run([work, done = done_] {
      run_swallowing(work);
      done->set();
    });
  } catch (const std::system_error&) {
    run_swallowing(work);
    done_->set();
  }
}

SideTask::~SideTask() { wait(); }

void SideTask::wait() {
  std::unique_lock lock(done_->mutex);
  done_->cv.wait(lock, [this] { return done_->done; });
}

}  // namespace state

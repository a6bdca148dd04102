// A value with the one lock that guards it.
#pragma once

#include <mutex>
#include <utility>

namespace state {

template <typename T>
class Locked {
 public:
  class Ref {
   public:
    Ref(std::mutex& m, T& v) : lock_(m), value_(v) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Locked() = default;
  explicit Locked(T initial) : value_(std::move(initial)) {}

  Ref lock() { return Ref(mutex_, value_); }
  // A copy taken under the lock; the lock is not held afterwards.
  T get() {
    std::lock_guard<std::mutex> g(mutex_);
    return value_;
  }
  void set(T v) {
    std::lock_guard<std::mutex> g(mutex_);
    value_ = std::move(v);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace state

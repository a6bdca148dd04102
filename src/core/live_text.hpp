// The reply a running job shows while an agent streams it: written by the run's thread,
// copied by whoever polls the job, held once however long it grows.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace state {

// A text one thread writes while others copy it. Appending takes no lock: readers copy only
// what was there when they looked, so the writer locks only to move the text (a large one
// is a mapping of its own that grows by remapping its pages, not by copying: a reply never
// needs twice its size while it grows) or to rewrite bytes a reader may be copying.
class LiveText {
 public:
  // `shown_as` turns what readers get into what they may see (a key mask), outside the lock.
  explicit LiveText(std::function<std::string(std::string)> shown_as = nullptr);
  ~LiveText();
  LiveText(const LiveText&) = delete;
  LiveText& operator=(const LiveText&) = delete;

  // The writer's side: one thread.
  void append(std::string_view piece);
  // Keeps the first `kept` bytes (all of them when there are fewer) and puts `rest` after.
  void replace_after(size_t kept, std::string_view rest);
  std::string_view view() const { return std::string_view(data_, size()); }
  // Any thread may ask: the size as the writer last left it.
  size_t size() const { return size_.load(std::memory_order_acquire); }

  // Any thread: what the text holds now, as it may be shown.
  std::string shown() const;

 private:
  void reserve_for(size_t size);  // under the lock
  void release_storage();

  mutable std::mutex moving_;  // held by readers while they copy, by the writer to move or rewrite
  char* data_ = nullptr;
  size_t capacity_ = 0;
  bool mapped_ = false;  // data_ is a mapping of its own, not a heap block
  std::atomic<size_t> size_{0};
  std::function<std::string(std::string)> shown_as_;
};

// A copy of a text of any size. The fresh pages of a large one are taken two megabytes at a
// time where the system allows: a reply of hundreds of megabytes otherwise costs more in
// page faults than in being read.
std::string large_copy(std::string_view text);

// What a job shows as its streamed text: a text of its own, or the live text a run writes.
// A copy is a snapshot of what was shown.
class StreamText {
 public:
  StreamText() = default;
  StreamText(const StreamText& other) : own_(other.str()) {}
  StreamText(StreamText&&) = default;
  StreamText& operator=(const StreamText& other);
  StreamText& operator=(StreamText&&) = default;
  StreamText& operator=(std::string text);

  void clear();
  // From now on shows `live` as its writer changes it.
  void show(std::shared_ptr<const LiveText> live);
  bool shows(const LiveText* live) const { return live && live_.get() == live; }

  std::string str() const { return live_ ? live_->shown() : own_; }
  bool empty() const { return live_ ? live_->size() == 0 : own_.empty(); }
  friend bool operator==(const StreamText& a, std::string_view b) { return a.str() == b; }

 private:
  std::string own_;
  std::shared_ptr<const LiveText> live_;
};

}  // namespace state

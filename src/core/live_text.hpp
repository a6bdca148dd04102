// The reply a running job shows while an agent streams it: written by the run's thread,
// copied by whoever polls the job, held once however long it grows; once the run is done,
// the same bytes are the reply the turn keeps.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace state {

// A text no one writes any more, kept by whoever holds a copy: a string of its own or the
// frozen bytes of a live text. Copies and parts share the bytes, so a reply of hundreds of
// megabytes passes from the run to the turn's end without being copied.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text);
  SharedText(const char* text) : SharedText(std::string(text)) {}

  std::string_view view() const { return view_; }
  std::string str() const { return std::string(view_); }
  size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  // `within`, a stretch of view(), sharing these bytes (a copy of it when it lies elsewhere).
  SharedText part(std::string_view within) const;

  friend bool operator==(const SharedText& a, std::string_view b) { return a.view_ == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

 private:
  friend class LiveText;
  SharedText(std::shared_ptr<const void> owner, std::string_view view) : owner_(std::move(owner)), view_(view) {}

  std::shared_ptr<const void> owner_;
  std::string_view view_;
};

// A text one thread writes while others copy it. Appending takes no lock: readers copy only
// what was there when they looked, so the writer locks only to move the text (a large one
// is a mapping of its own that grows by remapping its pages, not by copying: a reply never
// needs twice its size while it grows) or to rewrite bytes a reader may be copying.
class LiveText {
 public:
  // `shown_as` turns what readers get into what they may see (a key mask), outside the lock.
  explicit LiveText(std::function<std::string(std::string)> shown_as = nullptr);
  LiveText(const LiveText&) = delete;
  LiveText& operator=(const LiveText&) = delete;

  // The writer's side: one thread.
  void append(std::string_view piece);
  // Keeps the first `kept` bytes (all of them when there are fewer) and puts `rest` after.
  void replace_after(size_t kept, std::string_view rest);
  std::string_view view() const;
  // The writer, done: `part` (a stretch of view()) as a text that stays as it is now. The
  // live text goes on showing the same bytes; a later write first moves what it keeps to
  // room of its own.
  SharedText freeze(std::string_view part);
  // Any thread may ask: the size as the writer last left it.
  size_t size() const { return size_.load(std::memory_order_acquire); }

  // Any thread: what the text holds now, as it may be shown.
  std::string shown() const;

 private:
  struct Room;
  // Under the lock: room for `size` bytes whose first `keep` are kept.
  void make_room(size_t keep, size_t size);

  mutable std::mutex moving_;  // held by readers while they copy, by the writer to move or rewrite
  std::shared_ptr<Room> room_;
  bool frozen_ = false;  // room_ is shared read-only; the writer's own flag
  std::atomic<size_t> size_{0};
  std::function<std::string(std::string)> shown_as_;
};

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

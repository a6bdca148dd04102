#include "core/live_text.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <ostream>

#include <sys/mman.h>

namespace state {

namespace {

// A large text is a mapping of its own, grown by remapping; its fresh pages are faulted in
// ahead of the writer, a few megabytes at once: one page fault for every 4 KiB of a reply
// of hundreds of megabytes costs more than reading it.
constexpr size_t kMappedFrom = size_t(1) << 20;
constexpr size_t kAhead = size_t(2) << 20;
constexpr size_t kPage = 4096;

// Faults in the pages of [p, p + size) that the mapping holds, as writing them would; a
// system without the call leaves them to be faulted one by one.
void populate(char* p, size_t size) {
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kPage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

// A text of `capacity` bytes at `data` growing from `from` to `to` bytes: entering a new
// stretch of kAhead bytes, the next one is faulted in.
void populate_ahead(char* data, size_t capacity, size_t from, size_t to) {
  if (from / kAhead == to / kAhead) return;
  const size_t next = (to / kAhead + 1) * kAhead;
  if (next < capacity) populate(data + next, std::min(kAhead, capacity - next));
}

bool lies_within(std::string_view part, std::string_view whole) {
  std::less_equal<const char*> at_most;
  return !whole.empty() && at_most(whole.data(), part.data()) &&
         at_most(part.data() + part.size(), whole.data() + whole.size());
}

}  // namespace

SharedText::SharedText(std::string text) {
  if (text.empty()) return;
  auto own = std::make_shared<const std::string>(std::move(text));
  view_ = *own;
  owner_ = std::move(own);
}

SharedText SharedText::part(std::string_view within) const {
  if (within.empty()) return SharedText();
  if (!lies_within(within, view_)) return SharedText(std::string(within));
  return SharedText(owner_, within);
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) {
  return out << text.view();
}

// The bytes of a live text: a heap block, or a mapping of its own once large. Frozen bytes
// are kept by the texts that share them after the live text has moved on.
struct LiveText::Room {
  char* data = nullptr;
  size_t capacity = 0;
  bool mapped = false;

  Room() = default;
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;
  ~Room() {
    if (mapped)
      ::munmap(data, capacity);
    else
      std::free(data);
  }

  // Room for `size` bytes, the first `used` of them kept.
  void grow(size_t size, size_t used) {
    if (size <= capacity) return;
    size_t want = std::max({size, capacity + capacity / 2, size_t(4096)});
    if (want < kMappedFrom) {
      void* moved = std::realloc(data, want);
      if (!moved) throw std::bad_alloc();
      data = static_cast<char*>(moved);
      capacity = want;
      return;
    }
    want = (want + kAhead - 1) & ~(kAhead - 1);
    void* moved = mapped ? ::mremap(data, capacity, want, MREMAP_MAYMOVE)
                         : ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    char* to = static_cast<char*>(moved);
    if (!mapped) {
      if (data && used) std::memcpy(to, data, used);
      std::free(data);
    }
    data = to;
    capacity = want;
    mapped = true;
    // Past the end the coming write makes.
    populate(data + size, std::min(2 * kAhead, capacity - size));
  }
};

LiveText::LiveText(std::function<std::string(std::string)> shown_as)
    : room_(std::make_shared<Room>()), shown_as_(std::move(shown_as)) {}

void LiveText::make_room(size_t keep, size_t size) {
  if (frozen_) {
    // The frozen bytes stay where they are for the texts that keep them.
    auto fresh = std::make_shared<Room>();
    fresh->grow(size, 0);
    if (keep) std::memcpy(fresh->data, room_->data, keep);
    room_ = std::move(fresh);
    frozen_ = false;
    return;
  }
  room_->grow(size, size_.load(std::memory_order_relaxed));
}

std::string_view LiveText::view() const {
  return std::string_view(room_->data, size());
}

void LiveText::append(std::string_view piece) {
  if (piece.empty()) return;
  const size_t size = size_.load(std::memory_order_relaxed);
  if (frozen_ || size + piece.size() > room_->capacity) {
    std::lock_guard<std::mutex> g(moving_);
    make_room(size, size + piece.size());
  }
  Room& room = *room_;
  if (room.mapped) populate_ahead(room.data, room.capacity, size, size + piece.size());
  std::memcpy(room.data + size, piece.data(), piece.size());  // past what any reader copies
  size_.store(size + piece.size(), std::memory_order_release);
}

void LiveText::replace_after(size_t kept, std::string_view rest) {
  const size_t size = size_.load(std::memory_order_relaxed);
  if (kept >= size) return append(rest);
  std::lock_guard<std::mutex> g(moving_);
  make_room(kept, kept + rest.size());
  Room& room = *room_;
  if (room.mapped) populate_ahead(room.data, room.capacity, kept, kept + rest.size());
  if (!rest.empty()) std::memcpy(room.data + kept, rest.data(), rest.size());
  size_.store(kept + rest.size(), std::memory_order_release);
}

SharedText LiveText::freeze(std::string_view part) {
  if (part.empty()) return SharedText();
  if (!lies_within(part, view())) return SharedText(std::string(part));
  frozen_ = true;
  return SharedText(room_, part);
}

std::string LiveText::shown() const {
  std::string copy;
  {
    std::lock_guard<std::mutex> g(moving_);
    const Room& room = *room_;
    copy.assign(room.data ? room.data : "", size_.load(std::memory_order_acquire));
  }
  return shown_as_ ? shown_as_(std::move(copy)) : copy;
}

StreamText& StreamText::operator=(const StreamText& other) {
  if (this != &other) {
    own_ = other.str();
    live_.reset();
  }
  return *this;
}

StreamText& StreamText::operator=(std::string text) {
  own_ = std::move(text);
  live_.reset();
  return *this;
}

void StreamText::clear() {
  own_.clear();
  live_.reset();
}

void StreamText::show(std::shared_ptr<const LiveText> live) {
  own_.clear();
  live_ = std::move(live);
}

}  // namespace state

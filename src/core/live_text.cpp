#include "core/live_text.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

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

}  // namespace

LiveText::LiveText(std::function<std::string(std::string)> shown_as) : shown_as_(std::move(shown_as)) {}

LiveText::~LiveText() { release_storage(); }

void LiveText::release_storage() {
  if (mapped_)
    ::munmap(data_, capacity_);
  else
    std::free(data_);
}

void LiveText::reserve_for(size_t size) {
  if (size <= capacity_) return;
  size_t capacity = std::max({size, capacity_ + capacity_ / 2, size_t(4096)});
  if (capacity < kMappedFrom) {
    void* moved = std::realloc(data_, capacity);
    if (!moved) throw std::bad_alloc();
    data_ = static_cast<char*>(moved);
    capacity_ = capacity;
    return;
  }
  capacity = (capacity + kAhead - 1) & ~(kAhead - 1);
  void* moved = mapped_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (moved == MAP_FAILED) throw std::bad_alloc();
  char* to = static_cast<char*>(moved);
  if (!mapped_) {
    if (data_) std::memcpy(to, data_, size_.load(std::memory_order_relaxed));
    std::free(data_);
  }
  data_ = to;
  capacity_ = capacity;
  mapped_ = true;
  // Past the end the coming write makes.
  populate(data_ + size, std::min(2 * kAhead, capacity_ - size));
}

void LiveText::append(std::string_view piece) {
  if (piece.empty()) return;
  const size_t size = size_.load(std::memory_order_relaxed);
  if (size + piece.size() > capacity_) {
    std::lock_guard<std::mutex> g(moving_);
    reserve_for(size + piece.size());
  }
  if (mapped_) populate_ahead(data_, capacity_, size, size + piece.size());
  std::memcpy(data_ + size, piece.data(), piece.size());  // past what any reader copies
  size_.store(size + piece.size(), std::memory_order_release);
}

void LiveText::replace_after(size_t kept, std::string_view rest) {
  const size_t size = size_.load(std::memory_order_relaxed);
  if (kept >= size) return append(rest);
  std::lock_guard<std::mutex> g(moving_);
  reserve_for(kept + rest.size());
  if (mapped_) populate_ahead(data_, capacity_, kept, kept + rest.size());
  if (!rest.empty()) std::memcpy(data_ + kept, rest.data(), rest.size());
  size_.store(kept + rest.size(), std::memory_order_release);
}

std::string LiveText::shown() const {
  std::string copy;
  {
    std::lock_guard<std::mutex> g(moving_);
    copy.assign(data_ ? data_ : "", size_.load(std::memory_order_acquire));
  }
  return shown_as_ ? shown_as_(std::move(copy)) : copy;
}

std::string large_copy(std::string_view text) {
  std::string copy;
  if (text.size() >= kMappedFrom) {
    copy.reserve(text.size());  // not yet written
    populate(copy.data(), text.size());
  }
  copy.assign(text);
  return copy;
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

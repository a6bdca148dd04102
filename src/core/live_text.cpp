#include "core/live_text.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace state {

LiveText::LiveText(std::function<std::string(std::string)> shown_as) : shown_as_(std::move(shown_as)) {}

LiveText::~LiveText() { std::free(data_); }

void LiveText::reserve_for(size_t size) {
  if (size <= capacity_) return;
  size_t capacity = std::max({size, capacity_ + capacity_ / 2, size_t(4096)});
  void* moved = std::realloc(data_, capacity);
  if (!moved) throw std::bad_alloc();
  data_ = static_cast<char*>(moved);
  capacity_ = capacity;
}

void LiveText::append(std::string_view piece) {
  if (piece.empty()) return;
  const size_t size = size_.load(std::memory_order_relaxed);
  if (size + piece.size() > capacity_) {
    std::lock_guard<std::mutex> g(moving_);
    reserve_for(size + piece.size());
  }
  std::memcpy(data_ + size, piece.data(), piece.size());  // past what any reader copies
  size_.store(size + piece.size(), std::memory_order_release);
}

void LiveText::replace_after(size_t kept, std::string_view rest) {
  const size_t size = size_.load(std::memory_order_relaxed);
  if (kept >= size) return append(rest);
  std::lock_guard<std::mutex> g(moving_);
  reserve_for(kept + rest.size());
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

#include "platform/output_reader.hpp"

#include "platform/process.hpp"

#include "core/text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>

namespace platform::detail {
namespace {

// A carried line's room is given back past this size: one long line must not keep its
// megabytes for the rest of the run.
constexpr size_t kKeptCarryRoom = size_t(1) << 20;
// The pipe's size and the pump's buffers: a megabyte where the system allows it.
constexpr size_t kPumpBlock = size_t(1) << 20;
constexpr size_t kMinPumpBlock = size_t(64) << 10;
// What one read asks for: a piece small enough to stay in the processor's cache while it
// is split and checked; a buffer takes pieces while the pipe has more.
constexpr size_t kPumpPiece = size_t(256) << 10;
// One buffer being parsed, one being filled, one waiting.
constexpr int kPumpBuffers = 3;

// The largest pipe an unprivileged process may ask for, up to kPumpBlock.
size_t pipe_size_allowed() {
  static const size_t allowed = [] {
    size_t max = 0;
    std::ifstream("/proc/sys/fs/pipe-max-size") >> max;
    return std::clamp(max, kMinPumpBlock, kPumpBlock);
  }();
  return allowed;
}

void signal_fd(int fd) {
  uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void drain_fd(int fd) {
  uint64_t count;
  while (::read(fd, &count, sizeof count) > 0) {
  }
}

}  // namespace

void LineSplitter::take(const char* data, size_t size) {
  if (keep_ && keep_->size() < keep_limit_) keep_->append(data, std::min(size, keep_limit_ - keep_->size()));
  if (!on_line_ || !delivering_) return;
  const char* p = data;
  const char* const end = data + size;
  if (!carry_.empty() || dropping_) {  // the line under way ends here, or goes on
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size));
    const char* piece_end = nl ? nl : end;
    if (!dropping_ && carry_.size() + static_cast<size_t>(piece_end - p) > max_line_) {
      dropping_ = true;  // too long to hold: what came of it is let go now, the rest as it comes
      carry_ = std::string();
    }
    if (!dropping_) carry_.append(p, piece_end);
    if (!nl) return;
    std::string_view line(carry_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    deliver(line);
    if (carry_.capacity() > kKeptCarryRoom)
      carry_ = std::string();
    else
      carry_.clear();
    p = nl + 1;
  }
  // The read's whole lines are checked for UTF-8 at once: when they are valid together (as
  // nearly always), each is, and none is checked again on its own.
  bool lines_valid = false;
  if (repair_utf8_ && p < end)
    if (const void* last = ::memrchr(p, '\n', static_cast<size_t>(end - p)))
      lines_valid = state::is_valid_utf8(std::string_view(p, static_cast<size_t>(static_cast<const char*>(last) - p)));
  while (const void* hit = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
    const char* nl = static_cast<const char*>(hit);
    std::string_view line(p, static_cast<size_t>(nl - p));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    deliver(line, lines_valid);
    p = nl + 1;
  }
  if (p == end) return;
  if (static_cast<size_t>(end - p) > max_line_)
    dropping_ = true;
  else
    carry_.assign(p, end);
}

void LineSplitter::finish() {
  if (delivering_ && on_line_ && (!carry_.empty() || dropping_)) deliver(carry_);
  carry_ = std::string();
  dropping_ = false;
}

void LineSplitter::deliver(std::string_view line, bool valid_utf8) {
  if (dropping_ || line.size() > max_line_) {
    dropping_ = false;
    on_line_(dropped_line_text(max_line_));
    return;
  }
  // One bad byte must not cost the rest of the output.
  if (repair_utf8_ && !valid_utf8 && !state::is_valid_utf8(line)) {
    repaired_ = state::utf8_lossy(line);
    line = repaired_;
  }
  on_line_(line);
}

std::unique_ptr<PipePump> PipePump::start(int fd, std::string* keep, size_t keep_limit, size_t max_line,
                                          bool repair_utf8) {
  int ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int wake = ready >= 0 ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  if (wake < 0) {
    if (ready >= 0) ::close(ready);
    return nullptr;
  }
  // A larger pipe lets the writer run ahead while a buffer is parsed; where the system
  // refuses, its size is what the reads ask for.
  int size = ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(pipe_size_allowed()));
  if (size < 0) size = ::fcntl(fd, F_GETPIPE_SZ);
  size_t block = std::max(kMinPumpBlock, size > 0 ? static_cast<size_t>(size) : kMinPumpBlock);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::unique_ptr<PipePump> pump(new PipePump(fd, ready, wake, block, keep, keep_limit, max_line, repair_utf8));
  try {
    pump->thread_ = std::thread([p = pump.get()] { p->run(); });
  } catch (const std::system_error&) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::close(ready);
    ::close(wake);
    pump->released_fd_ = true;
    return nullptr;
  }
  return pump;
}

PipePump::PipePump(int fd, int ready_fd, int wake_fd, size_t block, std::string* keep, size_t keep_limit,
                   size_t max_line, bool repair_utf8)
    : fd_(fd),
      ready_fd_(ready_fd),
      wake_fd_(wake_fd),
      block_(block),
      lines_(keep, keep_limit,
             [this](std::string_view line) {
               const char* bytes = filling_->bytes.get();
               if (line.data() < bytes || line.data() >= bytes + block_) {  // not in the read's own bytes
                 filling_->owned.push_back(std::make_unique<std::string>(line));
                 line = *filling_->owned.back();
               }
               filling_->lines.push_back(line);
             },
             max_line, repair_utf8) {
  for (int i = 0; i < kPumpBuffers; ++i) free_.push_back(Buffer{std::unique_ptr<char[]>(new char[block_]), {}, {}});
}

PipePump::~PipePump() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      stopping_ = true;
    }
    freed_.notify_all();
    signal_fd(wake_fd_);
    thread_.join();
  }
  if (released_fd_) return;  // never started: the caller still owns the pipe
  ::close(fd_);
  ::close(ready_fd_);
  ::close(wake_fd_);
}

void PipePump::run() {
  try {
    fill();
  } catch (...) {
    // Memory short on this thread, say: the run fails on its own thread at its next take,
    // as when memory runs short there, instead of the program ending here.
    filling_ = nullptr;
    {
      std::lock_guard<std::mutex> g(mutex_);
      failed_ = std::current_exception();
    }
    signal_fd(ready_fd_);
  }
}

void PipePump::fill() {
  for (;;) {
    Buffer buffer;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      freed_.wait(lock, [&] { return stopping_ || !free_.empty(); });
      if (stopping_) return;
      buffer = std::move(free_.back());
      free_.pop_back();
    }
    ssize_t r;
    const size_t piece = std::min(block_, kPumpPiece);
    for (;;) {
      r = ::read(fd_, buffer.bytes.get(), piece);
      if (r >= 0 || (errno != EAGAIN && errno != EINTR)) break;
      if (errno == EINTR) continue;
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents) {
        std::lock_guard<std::mutex> g(mutex_);
        if (stopping_) return;
        drain_fd(wake_fd_);
      }
    }
    bool at_end = r <= 0;
    buffer.lines.clear();
    buffer.owned.clear();
    filling_ = &buffer;
    if (at_end) {
      lines_.finish();
    } else {
      // Piece by piece, each split while its bytes are still in the processor's cache; the
      // buffer goes over once the pipe has nothing more now (the end or an error shows at
      // the next read) or the buffer is full.
      size_t filled = static_cast<size_t>(r);
      lines_.take(buffer.bytes.get(), filled);
      for (ssize_t more; filled + piece <= block_ && (more = ::read(fd_, buffer.bytes.get() + filled, piece)) > 0;) {
        lines_.take(buffer.bytes.get() + filled, static_cast<size_t>(more));
        filled += static_cast<size_t>(more);
      }
    }
    filling_ = nullptr;
    {
      std::lock_guard<std::mutex> g(mutex_);
      filled_.push_back(std::move(buffer));
      ended_ = at_end;
    }
    signal_fd(ready_fd_);
    if (at_end) return;
  }
}

bool PipePump::take(const std::function<void(std::string_view)>& use, const std::function<void()>& after) {
  drain_fd(ready_fd_);  // before the queue is looked at: a buffer filled from now on signals anew
  for (int taken = 0;; ++taken) {
    Buffer buffer;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (filled_.empty()) {
        if (failed_) std::rethrow_exception(failed_);
        return ended_;
      }
      if (taken == kPumpBuffers) {
        signal_fd(ready_fd_);  // the rest at the next call
        return false;
      }
      buffer = std::move(filled_.front());
      filled_.erase(filled_.begin());
    }
    for (std::string_view line : buffer.lines) use(line);
    after();
    {
      std::lock_guard<std::mutex> g(mutex_);
      free_.push_back(std::move(buffer));
    }
    freed_.notify_one();
  }
}

}  // namespace platform::detail

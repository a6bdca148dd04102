// How a run's output pipes are read: their bytes split into lines, and for a stream that is
// parsed line by line, a thread of its own that does the reading. Internal to src/platform.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::detail {

// The bytes of one stream as they come, read by read: each complete line reaches the
// callback (without its line end) as a view into the read's own bytes, so no byte is copied
// on its way; only a line that spans reads is gathered. A line longer than the longest
// handed on is dropped as it comes, and a notice takes its place.
class LineSplitter {
 public:
  LineSplitter(std::string* keep, size_t keep_limit, std::function<void(std::string_view)> on_line,
               size_t max_line, bool repair_utf8)
      : keep_(keep),
        keep_limit_(keep_limit),
        on_line_(std::move(on_line)),
        max_line_(max_line),
        repair_utf8_(repair_utf8) {}

  // A stopped run's output is drained, not handed on.
  void stop_delivering() { delivering_ = false; }
  bool delivering() const { return delivering_; }
  // One read's bytes.
  void take(const char* data, size_t size);
  // The end of the stream: the last unended line goes out.
  void finish();

 private:
  // `valid_utf8`: the line is known to be valid UTF-8 (not checked again).
  void deliver(std::string_view line, bool valid_utf8 = false);

  std::string* keep_;
  size_t keep_limit_;
  std::function<void(std::string_view)> on_line_;
  size_t max_line_;
  bool repair_utf8_;       // a line that is not valid UTF-8 goes out with U+FFFD for its bad bytes
  bool delivering_ = true;
  bool dropping_ = false;  // the line under way is too long: its bytes are let go
  std::string carry_;      // the line under way, begun in an earlier read
  std::string repaired_;   // the rare line that was not valid UTF-8
};

// Reads one pipe on a thread of its own into a few large buffers and splits them into lines
// there, so that the kernel's half of each read (copying out of the pipe, waking the writer,
// freeing the pipe's pages) and the line split overlap the parsing of the lines before, on
// the run's thread. The pipe is enlarged to what the system allows (up to a megabyte); a
// buffer of that size takes the pipe's bytes in pieces, each split while it is in the
// processor's cache, and goes over once the pipe holds nothing more or the buffer is full.
class PipePump {
 public:
  // Takes `fd`; `keep` is written on the pump's thread until the pump is destroyed. Nothing
  // when no thread could be started (the pipe is then read directly).
  static std::unique_ptr<PipePump> start(int fd, std::string* keep, size_t keep_limit, size_t max_line,
                                         bool repair_utf8);
  ~PipePump();  // stops the thread, closes the pipe
  PipePump(const PipePump&) = delete;
  PipePump& operator=(const PipePump&) = delete;

  // Readable when a buffer was filled or the stream ended.
  int ready_fd() const { return ready_fd_; }
  // Hands the lines of the filled buffers to `use`, in order, then calls `after` for each
  // buffer, and gives them back to the thread; true once
  // the whole stream was handed over (the end of the stream or an error of the pipe). A few
  // at most each call, so that a stream that never pauses still lets the caller look at
  // its stop flag. Once the filled buffers are handed over, throws what ended the thread
  // (memory short there, say).
  bool take(const std::function<void(std::string_view)>& use, const std::function<void()>& after);

 private:
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::vector<std::string_view> lines;  // into `bytes`, or into `owned`
    std::vector<std::unique_ptr<std::string>> owned;  // lines gathered across reads, repaired, or notices
  };
  PipePump(int fd, int ready_fd, int wake_fd, size_t block, std::string* keep, size_t keep_limit, size_t max_line,
           bool repair_utf8);
  void run();
  void fill();  // run's loop

  const int fd_, ready_fd_, wake_fd_;
  const size_t block_;
  Buffer* filling_ = nullptr;  // the pump thread's: the buffer its splitter writes into
  LineSplitter lines_;         // the pump thread's
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<Buffer> free_;    // under mutex_
  std::vector<Buffer> filled_;  // under mutex_, oldest first
  bool ended_ = false;          // under mutex_: the thread read the stream's end
  bool stopping_ = false;       // under mutex_
  std::exception_ptr failed_;   // under mutex_: what ended the thread, thrown by the next take
  bool released_fd_ = false;    // the thread never started: the pipe stays the caller's
  std::thread thread_;
};

}  // namespace platform::detail

#include "platform/process.hpp"

#include "platform/posix_calls.hpp"
#include "platform/process_tree.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using detail::c_strings;
using detail::close_fd;
using detail::errno_text;

// A stop, a time limit or the program's end: every process of the run gets SIGTERM, and
// what is left this much later gets SIGKILL. Short, because a stop must be seen within a
// quarter of a second; a program that handles SIGTERM has time to exit cleanly.
constexpr auto kEndGrace = std::chrono::milliseconds(100);
// How long after the grace the caller still waits for the run's last process (one stuck in
// the kernel); then it returns, and the run keeper goes on ending the rest alone.
constexpr auto kGiveUpAfterGrace = std::chrono::seconds(2);
// How often the time limit and the cancel flag are looked at while the run is silent.
constexpr int kPollMs = 20;
// Each read of an output pipe asks for at least this much room.
constexpr size_t kReadBlock = 64 * 1024;

std::atomic<bool> stopping_all{false};

// The run_process calls under way, so that the program's end can wait for their runs.
struct ActiveRuns {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};
ActiveRuns& active_runs() {
  static ActiveRuns* runs = new ActiveRuns;  // never destroyed: runs may outlive main
  return *runs;
}
struct CountedRun {
  CountedRun() {
    std::lock_guard<std::mutex> g(active_runs().mutex);
    ++active_runs().count;
  }
  ~CountedRun() {
    std::lock_guard<std::mutex> g(active_runs().mutex);
    --active_runs().count;
    active_runs().changed.notify_all();
  }
};

// A child that stops reading its standard input must not end this process with SIGPIPE.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::vector<std::string> build_environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : changes) {
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }
  std::vector<std::string> out;
  for (auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// A bare name is looked up on PATH; a path with a "/" is made absolute here, so that a
// working folder given to the child does not change which program runs.
std::optional<std::filesystem::path> resolve_program(const std::filesystem::path& program) {
  if (program.string().find('/') == std::string::npos) return find_on_path(program.string());
  std::error_code ec;
  auto absolute = std::filesystem::absolute(program, ec);
  return ec ? program : absolute;
}

// Spawns `program` in a process group of its own, with every descriptor above 2 closed
// in the child (only the ones the file actions set up reach it). Gives the errno.
int spawn(pid_t* pid, const std::filesystem::path& resolved, const std::string& argv0,
          const std::vector<std::string>& args, char** envp, posix_spawn_file_actions_t* actions) {
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> argv_s{argv0};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv = c_strings(argv_s);
  int rc = posix_spawn(pid, resolved.c_str(), actions, &attr, argv.data(), envp);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// One output pipe, read into a buffer that also holds the line not yet ended: complete lines
// reach the callback as views into that buffer, so no byte is copied on its way, and a long
// line only grows the buffer (each byte is scanned for a line end once), up to the longest
// line handed on: past that the line is dropped as it comes, and a notice takes its place.
class StreamReader {
 public:
  StreamReader(int fd, std::string* keep, size_t limit, const std::function<void(std::string_view)>* on_line,
               const std::function<void()>* after_read = nullptr)
      : fd_(fd),
        keep_(keep),
        limit_(limit),
        on_line_(on_line && *on_line ? on_line : nullptr),
        after_read_(after_read && *after_read ? after_read : nullptr) {}
  ~StreamReader() { close(); }

  int fd() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // A stopped run's output is drained, not handed on.
  void stop_delivering() { delivering_ = false; }
  void limit_lines(size_t max_line) { max_line_ = max_line; }

  // One read; at the end of the stream (or on an error) the last unended line goes out
  // and the pipe is closed.
  void read_some() {
    make_room();
    ssize_t r = ::read(fd_, buf_.get() + end_, cap_ - end_);
    if (r > 0) {
      consume(static_cast<size_t>(r));
    } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
      if (delivering_ && on_line_ && (end_ > begin_ || dropping_))
        deliver(std::string_view(buf_.get() + begin_, end_ - begin_));
      begin_ = end_ = 0;
      close();
    } else {
      return;
    }
    if (delivering_ && after_read_) (*after_read_)();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  void make_room() {
    if (cap_ - end_ >= kReadBlock) return;
    if (begin_ > 0) {  // only the unended line moves, and only when room runs short
      std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (cap_ - end_ >= kReadBlock) return;
    size_t cap = std::max(cap_ * 2, end_ + 4 * kReadBlock);
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (end_) std::memcpy(bigger.get(), buf_.get(), end_);
    buf_ = std::move(bigger);
    cap_ = cap;
  }
  void consume(size_t n) {
    const char* fresh = buf_.get() + end_;
    if (keep_ && keep_->size() < limit_) keep_->append(fresh, std::min(n, limit_ - keep_->size()));
    size_t scan = end_;
    end_ += n;
    if (!on_line_ || !delivering_) {
      begin_ = end_ = 0;
      return;
    }
    const char* base = buf_.get();
    while (const void* hit = std::memchr(base + scan, '\n', end_ - scan)) {
      size_t nl = static_cast<size_t>(static_cast<const char*>(hit) - base);
      std::string_view line(base + begin_, nl - begin_);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      deliver(line);
      begin_ = scan = nl + 1;
    }
    // Too long to hold: what came of the line is let go now, the rest as it comes.
    if (dropping_ || end_ - begin_ > max_line_) {
      dropping_ = true;
      begin_ = end_;
    }
    if (begin_ == end_) begin_ = end_ = 0;
  }
  // One line ended, or in its place the notice of one too long.
  void deliver(std::string_view line) {
    if (dropping_ || line.size() > max_line_) {
      dropping_ = false;
      (*on_line_)(dropped_line_text(max_line_));
      return;
    }
    (*on_line_)(line);
  }

  int fd_;
  std::string* keep_;
  size_t limit_;
  const std::function<void(std::string_view)>* on_line_;
  const std::function<void()>* after_read_;
  bool delivering_ = true;
  size_t max_line_ = SIZE_MAX;
  bool dropping_ = false;  // the line under way is too long: its bytes are let go
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0, begin_ = 0, end_ = 0;  // [begin_, end_): the line not yet ended
};
}  // namespace

std::string dropped_line_text(size_t max_line_bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  std::string size = max_line_bytes % kMiB == 0 ? std::to_string(max_line_bytes / kMiB) + " MiB"
                                                : std::to_string(max_line_bytes) + " bytes";
  return "[a line of output longer than " + size + " was left out]";
}

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p(name);
    if (is_executable_file(p)) return p;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / std::string(name);
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

ProcessResult run_process(const ProcessSpec& spec) {
  ignore_sigpipe_once();
  CountedRun counted;
  ProcessResult result;
  const auto start = Clock::now();

  if (stopping_all.load()) {
    result.cancelled = true;
    result.spawn_error = "the program is ending";
    return result;
  }
  auto program = resolve_program(spec.program);
  if (!program) {
    result.spawn_error = errno_text(ENOENT);
    return result;
  }

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if ((spec.stdin_data && pipe2(in_pipe, O_CLOEXEC) != 0) || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.spawn_error = errno_text(errno);
    for (int* fd : {&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
    return result;
  }

  detail::ProcessTree::Launch launch;
  // The keeper works in "/": the program and its folder go to it as absolute paths, the
  // folder this process works in when the run names none.
  std::error_code ec;
  launch.program = std::filesystem::absolute(*program, ec);
  launch.argv0 = spec.program.string();
  launch.args = spec.args;
  launch.environment = build_environment(spec.env);
  launch.cwd = spec.cwd ? std::filesystem::absolute(*spec.cwd, ec) : std::filesystem::current_path(ec);
  launch.std_in = in_pipe[0];
  launch.std_out = out_pipe[1];
  launch.std_err = err_pipe[1];
  launch.grace = kEndGrace;
  launch.let_go_leftovers = spec.leftovers == ProcessSpec::Leftovers::LetGo;
  auto started = detail::ProcessTree::start(launch);
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (!started) {
    result.spawn_error = started.error();
    close_fd(in_pipe[1]);
    close_fd(out_pipe[0]);
    close_fd(err_pipe[0]);
    return result;
  }
  detail::ProcessTree& tree = **started;
  result.started = true;

  StreamReader out(out_pipe[0], &result.out, spec.keep_stdout ? spec.max_output_bytes : 0, &spec.on_stdout_line,
                   &spec.on_stdout_read);
  StreamReader err(err_pipe[0], &result.err, spec.max_output_bytes, &spec.on_stderr_line);
  out.limit_lines(spec.max_line_bytes);
  err.limit_lines(spec.max_line_bytes);
  std::string_view pending_input = spec.stdin_data ? std::string_view(*spec.stdin_data) : std::string_view();
  if (in_pipe[1] >= 0) {
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    if (pending_input.empty()) close_fd(in_pipe[1]);
  }

  // When the run was told to end, or its program was seen to end (the keeper then ends
  // what it left behind): from then on the run is waited for a bounded time only.
  std::optional<Clock::time_point> ending_since;
  auto check_stop = [&] {
    if (result.timed_out || result.cancelled) return;
    if (spec.timeout.count() > 0 && Clock::now() - start > spec.timeout)
      result.timed_out = true;
    else if ((spec.cancel && spec.cancel->load()) || stopping_all.load())
      result.cancelled = true;
    else
      return;
    if (result.cancelled) {
      out.stop_delivering();
      err.stop_delivering();
    }
    tree.end();
    ending_since = Clock::now();
  };

  while (out.open() || err.open() || !tree.empty()) {
    if (!ending_since && tree.program_status()) ending_since = Clock::now();
    if (ending_since && Clock::now() - *ending_since > kEndGrace + kGiveUpAfterGrace) break;
    pollfd fds[4];
    int n = 0;
    for (StreamReader* s : {&out, &err})
      if (s->open()) fds[n++] = pollfd{s->fd(), POLLIN, 0};
    if (!tree.empty()) fds[n++] = pollfd{tree.news_fd(), POLLIN, 0};
    if (in_pipe[1] >= 0) fds[n++] = pollfd{in_pipe[1], POLLOUT, 0};
    int ready = ::poll(fds, n, kPollMs);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; ready > 0 && i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_pipe[1]) {
        ssize_t w = ::write(in_pipe[1], pending_input.data(), pending_input.size());
        if (w > 0) pending_input.remove_prefix(static_cast<size_t>(w));
        if (w < 0 && errno != EAGAIN && errno != EINTR) pending_input = {};  // the child closed its end
        if (pending_input.empty()) close_fd(in_pipe[1]);
      } else if (fds[i].fd == out.fd()) {
        out.read_some();
      } else if (fds[i].fd == err.fd()) {
        err.read_some();
      } else {
        tree.take_news();
      }
    }
    check_stop();
  }
  out.close();
  err.close();
  close_fd(in_pipe[1]);
  tree.reap(tree.empty() ? kGiveUpAfterGrace : std::chrono::milliseconds(0));

  if (auto status = tree.program_status(); status && WIFEXITED(*status))
    result.exit_code = WEXITSTATUS(*status);
  else if (status && WIFSIGNALED(*status))
    result.term_signal = WTERMSIG(*status);
  else
    result.term_signal = SIGKILL;  // left running past every limit: the keeper is ending it
  result.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return result;
}

void stop_child_processes(std::chrono::milliseconds wait_for_runs) {
  stopping_all.store(true);
  ActiveRuns& runs = active_runs();
  std::unique_lock<std::mutex> lock(runs.mutex);
  runs.changed.wait_for(lock, wait_for_runs, [&] { return runs.count == 0; });
}

state::ErrorText spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                                bool quiet) {
  ignore_sigpipe_once();
  auto resolved = resolve_program(program);
  if (!resolved) return errno_text(ENOENT);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  int rc = spawn(&pid, *resolved, program.string(), args, environ, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return errno_text(rc);
  detail::reap_in_background(pid);
  return std::nullopt;
}

}  // namespace platform

#include "platform/process.hpp"

#include "platform/output_reader.hpp"
#include "platform/posix_calls.hpp"
#include "platform/process_tree.hpp"
#include "platform/program_lookup.hpp"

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
#include <deque>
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
// Each read of an output pipe read here (not by a pump) asks for this much.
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

// One output pipe: its bytes kept (up to a limit) and split into lines for the callback. A
// stream parsed line by line is read by a pump on a thread of its own (output_reader.hpp);
// any other is read here, when poll says it is readable.
class StreamReader {
 public:
  using LineCallback = std::function<void(std::string_view)>;
  StreamReader(int fd, std::string* keep, size_t limit, const LineCallback* on_line, size_t max_line,
               bool repair_utf8, const std::function<void()>* after_read = nullptr)
      : fd_(fd),
        on_line_(on_line && *on_line ? on_line : nullptr),
        lines_(keep, limit, on_line_ ? LineCallback([this](std::string_view l) { deliver(l); }) : LineCallback(),
               max_line, repair_utf8),
        after_read_(after_read && *after_read ? after_read : nullptr) {
    if (on_line_) pump_ = detail::PipePump::start(fd_, keep, limit, max_line, repair_utf8);
  }
  ~StreamReader() { close(); }

  // What poll waits on.
  int fd() const { return pump_ ? pump_->ready_fd() : fd_; }
  bool open() const { return fd_ >= 0; }
  void stop_delivering() {
    delivering_ = false;
    lines_.stop_delivering();
  }

  // What is there to read; at the end of the stream (or on an error) the last unended line
  // goes out and the pipe is closed.
  void read_some() {
    if (pump_) {
      // The lines go straight to the callback (nothing stops the delivery while they do).
      static const LineCallback drained = [](std::string_view) {};
      bool ended = pump_->take(delivering_ ? *on_line_ : drained, [this] { after_read(); });
      if (ended) close();
      return;
    }
    if (!buf_) buf_.reset(new char[kReadBlock]);
    ssize_t r = ::read(fd_, buf_.get(), kReadBlock);
    if (r > 0) {
      lines_.take(buf_.get(), static_cast<size_t>(r));
      after_read();
    } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
      lines_.finish();
      close();
      after_read();
    }
  }
  void close() {
    if (pump_)
      pump_.reset();  // the pump closes the pipe
    else if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  // A line read here that lies in the splitter's own room (one begun in an earlier read, a
  // repaired one, a notice) is rewritten by the next such line: it is held until the read's
  // end, as the read's own bytes are, since the read's callback may pass on the line views.
  void deliver(std::string_view line) {
    const char* bytes = buf_.get();
    if (after_read_ && !(bytes && line.data() >= bytes && line.data() < bytes + kReadBlock)) {
      held_.emplace_back(line);
      line = held_.back();
    }
    (*on_line_)(line);
  }
  void after_read() {
    if (delivering_ && after_read_) (*after_read_)();
    held_.clear();
  }

  int fd_;
  const LineCallback* on_line_;
  bool delivering_ = true;
  detail::LineSplitter lines_;
  const std::function<void()>* after_read_;
  std::unique_ptr<detail::PipePump> pump_;
  std::unique_ptr<char[]> buf_;  // for the reads made here
  std::deque<std::string> held_;  // lines of the current read not in buf_ (a deque: they stay put)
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
  std::vector<std::filesystem::path> candidates;
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    candidates.push_back(std::filesystem::path(dir.empty() ? "." : std::string(dir)) / std::string(name));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  auto hit = first_executable(candidates);
  if (!hit) return std::nullopt;
  return std::move(candidates[*hit]);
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
                   spec.max_line_bytes, spec.repair_stdout_utf8, &spec.on_stdout_read);
  StreamReader err(err_pipe[0], &result.err, spec.max_output_bytes, &spec.on_stderr_line, spec.max_line_bytes, false);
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

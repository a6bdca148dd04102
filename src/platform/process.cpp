#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// After a time-limit kill, output is read this much longer; a grandchild that left the
// group and kept the pipes open must not hold the caller forever.
constexpr auto kDrainAfterKill = std::chrono::seconds(2);
// How often the time limit and the cancel flag are looked at while the child is silent.
constexpr int kPollMs = 20;
// How long a killed child is waited for before it is left to a reaper thread.
constexpr auto kReapAfterKill = std::chrono::seconds(2);

std::atomic<bool> stopping_all{false};

std::string errno_text(int err) {
  return std::generic_category().message(err);
}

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

// NULL-terminated char* views of strings that outlive the spawn call.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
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

struct Stream {
  int fd = -1;
  std::string* keep = nullptr;
  size_t limit = 0;
  std::string partial;
  const std::function<void(std::string_view)>* on_line = nullptr;

  void consume(const char* data, size_t n) {
    if (keep->size() < limit) keep->append(data, std::min(n, limit - keep->size()));
    if (!on_line || !*on_line) return;
    // Only the new bytes can hold a line end: a long line is scanned once, not per read.
    size_t start = 0, scan_from = partial.size();
    partial.append(data, n);
    for (size_t nl; (nl = partial.find('\n', scan_from)) != std::string::npos; start = scan_from = nl + 1) {
      std::string_view line(partial.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      (*on_line)(line);
    }
    partial.erase(0, start);
  }
  void flush() {
    if (on_line && *on_line && !partial.empty()) (*on_line)(partial);
    partial.clear();
  }
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void reap_later(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spec.stdin_data)
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

  std::vector<std::string> env_s = build_environment(spec.env);
  std::vector<char*> envp = c_strings(env_s);
  pid_t pid = 0;
  int rc = spawn(&pid, *program, spec.program.string(), spec.args, envp.data(), &actions);
  posix_spawn_file_actions_destroy(&actions);
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    result.spawn_error = errno_text(rc);
    close_fd(in_pipe[1]);
    close_fd(out_pipe[0]);
    close_fd(err_pipe[0]);
    return result;
  }
  result.started = true;

  Stream streams[2];
  streams[0] = Stream{out_pipe[0], &result.out, spec.keep_stdout ? spec.max_output_bytes : 0, {},
                      &spec.on_stdout_line};
  streams[1] = Stream{err_pipe[0], &result.err, spec.max_output_bytes, {}, &spec.on_stderr_line};
  std::string_view pending_input = spec.stdin_data ? std::string_view(*spec.stdin_data) : std::string_view();
  if (in_pipe[1] >= 0) {
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    if (pending_input.empty()) close_fd(in_pipe[1]);
  }

  std::optional<Clock::time_point> killed_at;
  // The time limit and the cancel flag are checked while output is read and while the
  // child is waited for, so a child that closed its pipes early is still stopped.
  auto check_stop = [&] {
    if (killed_at) return;
    if (spec.timeout.count() > 0 && Clock::now() - start > spec.timeout)
      result.timed_out = true;
    else if ((spec.cancel && spec.cancel->load()) || stopping_all.load())
      result.cancelled = true;
    else
      return;
    ::kill(-pid, SIGKILL);
    killed_at = Clock::now();
  };

  char buf[65536];
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    // A cancelled run's output is not wanted: stop reading at once.
    if (result.cancelled) break;
    if (killed_at && Clock::now() - *killed_at > kDrainAfterKill) break;
    pollfd fds[3];
    int n = 0;
    for (auto& s : streams)
      if (s.fd >= 0) fds[n++] = pollfd{s.fd, POLLIN, 0};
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
        continue;
      }
      for (auto& s : streams) {
        if (s.fd != fds[i].fd) continue;
        ssize_t r = ::read(s.fd, buf, sizeof buf);
        if (r > 0) {
          s.consume(buf, static_cast<size_t>(r));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          s.flush();
          close_fd(s.fd);
        }
      }
    }
    check_stop();
  }
  for (auto& s : streams) {
    if (!result.cancelled) s.flush();
    close_fd(s.fd);
  }
  close_fd(in_pipe[1]);

  int status = 0;
  bool reaped = false;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      reaped = true;
      break;
    }
    if (w < 0 && errno != EINTR) break;
    check_stop();
    // A killed child that does not go (stuck in the kernel) must not hold the caller.
    if (killed_at && Clock::now() - *killed_at > kReapAfterKill) {
      reap_later(pid);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (reaped && WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (reaped && WIFSIGNALED(status))
    result.term_signal = WTERMSIG(status);
  else if (!reaped)
    result.term_signal = SIGKILL;
  result.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return result;
}

void stop_child_processes() { stopping_all.store(true); }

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
  reap_later(pid);
  return std::nullopt;
}

}  // namespace platform

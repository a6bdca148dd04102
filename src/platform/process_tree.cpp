#include "platform/process_tree.hpp"

#include "platform/posix_calls.hpp"
#include "platform/run_keeper_protocol.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#ifndef OSTRI_RUN_KEEPER_PATH
#define OSTRI_RUN_KEEPER_PATH ""
#endif

namespace platform::detail {
namespace {

using Clock = std::chrono::steady_clock;
namespace keeper = platform::keeper;

// The keeper answers its start at once (a fork and an exec); this is only a bound against
// a keeper that never does.
constexpr int kStartAnswerMs = 10000;

// Descriptors handed to the keeper are moved above the ones it is given (0 to 4), so that
// no dup2 of the spawn overwrites one that a later dup2 still reads (a program started
// with its own standard streams closed gets pipes there).
int above_keeper_fds(int fd) {
  if (fd < 0 || fd > keeper::kReportFd) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, keeper::kReportFd + 1);
  ::close(fd);
  return moved;
}

// A copy above the keeper's descriptors of one the caller keeps; -1 stays -1.
int high_copy(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, keeper::kReportFd + 1); }

}  // namespace

std::optional<std::filesystem::path> run_keeper_path() {
  static const std::optional<std::filesystem::path> found = []() -> std::optional<std::filesystem::path> {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::vector<std::filesystem::path> candidates;
    if (!ec) candidates.push_back(exe.parent_path() / "ostrivane-run-keeper");
    if (*OSTRI_RUN_KEEPER_PATH) candidates.emplace_back(OSTRI_RUN_KEEPER_PATH);
    for (const auto& c : candidates)
      if (std::filesystem::is_regular_file(c, ec) && ::access(c.c_str(), X_OK) == 0) return c;
    return std::nullopt;
  }();
  return found;
}

state::Result<std::unique_ptr<ProcessTree>> ProcessTree::start(const Launch& launch) {
  using R = state::Result<std::unique_ptr<ProcessTree>>;
  auto keeper_path = run_keeper_path();
  if (!keeper_path) return R::fail("the run keeper (ostrivane-run-keeper) is missing beside the program");

  int control[2] = {-1, -1}, reports[2] = {-1, -1};
  if (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(reports, O_CLOEXEC) != 0) {
    int err = errno;
    for (int* fd : {&control[0], &control[1], &reports[0], &reports[1]}) close_fd(*fd);
    return R::fail(errno_text(err));
  }
  control[0] = above_keeper_fds(control[0]);
  reports[1] = above_keeper_fds(reports[1]);

  int streams[3] = {high_copy(launch.std_in), high_copy(launch.std_out), high_copy(launch.std_err)};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) {
    if (streams[fd] >= 0)
      posix_spawn_file_actions_adddup2(&actions, streams[fd], fd);
    else
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, control[0], keeper::kControlFd);
  posix_spawn_file_actions_adddup2(&actions, reports[1], keeper::kReportFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, keeper::kReportFd + 1);
  // The keeper holds no folder of the run: it works in "/", and the program in its own.
  posix_spawn_file_actions_addchdir_np(&actions, "/");

  // The keeper in a group of its own: a signal to this program's group (a terminal's
  // Ctrl+C) reaches this program, which ends the runs, not the keeper behind its back.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGHUP, SIGINT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_s{keeper_path->string(),
                                  std::to_string(launch.grace.count()),
                                  launch.let_go_leftovers ? keeper::kLetGoLeftovers : keeper::kEndLeftovers,
                                  launch.cwd ? launch.cwd->string() : std::string(),
                                  launch.program.string(),
                                  launch.argv0};
  argv_s.insert(argv_s.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv = c_strings(argv_s);
  std::vector<std::string> env_s = launch.environment;
  std::vector<char*> envp = c_strings(env_s);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, keeper_path->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close_fd(control[0]);
  close_fd(reports[1]);
  for (int& fd : streams) close_fd(fd);
  if (rc != 0) {
    close_fd(control[1]);
    close_fd(reports[0]);
    return R::fail(errno_text(rc));
  }

  std::unique_ptr<ProcessTree> tree(new ProcessTree);
  tree->keeper_ = pid;
  tree->control_ = control[1];
  tree->reports_ = reports[0];
  // The program's start (or why it failed) is the keeper's first report.
  while (!tree->program_pid_ && !tree->start_errno_ && tree->reports_ >= 0)
    if (!tree->read_reports(true)) break;
  if (tree->start_errno_ || !tree->program_pid_) {
    std::string why = tree->start_errno_ ? errno_text(*tree->start_errno_) : "the run keeper ended before the program started";
    tree->reap(std::chrono::milliseconds(kStartAnswerMs));
    return R::fail(why);
  }
  ::fcntl(tree->reports_, F_SETFL, O_NONBLOCK);
  return R::ok(std::move(tree));
}

// Reads what is there (waiting for one whole line when asked) and takes the complete lines;
// false once the report pipe has ended, which is when nothing of the run is left.
bool ProcessTree::read_reports(bool block_for_a_line) {
  char buf[256];
  for (;;) {
    if (block_for_a_line) {
      pollfd p{reports_, POLLIN, 0};
      int ready = ::poll(&p, 1, kStartAnswerMs);
      if (ready == 0) return false;
      if (ready < 0 && errno == EINTR) continue;
    }
    ssize_t n = ::read(reports_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) {
      close_fd(reports_);
      return false;
    }
    pending_.append(buf, static_cast<size_t>(n));
    bool took_line = false;
    for (size_t nl; (nl = pending_.find('\n')) != std::string::npos; pending_.erase(0, nl + 1)) {
      took_line = true;
      if (nl < 2) continue;
      long long value = std::strtoll(pending_.c_str() + 2, nullptr, 10);
      switch (pending_[0]) {
        case keeper::kStarted: program_pid_ = static_cast<pid_t>(value); break;
        case keeper::kStartFailed: start_errno_ = static_cast<int>(value); break;
        case keeper::kEnded: status_ = static_cast<int>(value); break;
        default: break;
      }
    }
    if (block_for_a_line && took_line) return true;
  }
}

void ProcessTree::take_news() {
  if (reports_ >= 0) read_reports(false);
}

void ProcessTree::end() {
  if (control_ < 0) return;
  char command = keeper::kEndRun;
  while (::write(control_, &command, 1) < 0 && errno == EINTR) {
  }
}

void ProcessTree::reap(std::chrono::milliseconds limit) {
  if (reaped_ || keeper_ <= 0) return;
  const auto until = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t w = ::waitpid(keeper_, &status, WNOHANG);
    if (w == keeper_ || (w < 0 && errno != EINTR)) {
      reaped_ = true;
      return;
    }
    if (Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  reap_in_background(keeper_);
  reaped_ = true;
}

ProcessTree::~ProcessTree() {
  // The keeper takes the end of its command pipe for the caller's end: it ends the run.
  close_fd(control_);
  close_fd(reports_);
  if (!reaped_) reap_in_background(keeper_);
}

void reap_in_background(pid_t pid) {
  if (pid <= 0) return;
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the process stays a zombie until reaped now or this program
    // ends, which is better than ending the program from a destructor.
    int status = 0;
    (void)::waitpid(pid, &status, WNOHANG);
  }
}

}  // namespace platform::detail

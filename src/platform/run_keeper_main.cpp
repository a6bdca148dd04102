// ostrivane-run-keeper: holds every process of one run, as a job object does on Windows.
//
// A process group alone does not hold a run: the tool commands that agents run put
// themselves in groups (or sessions) of their own, and a grandchild whose parent ended goes
// to init, where nobody stops it. So run_process starts this keeper, which makes itself the
// run's child subreaper: whatever the program starts stays below the keeper, and an orphan
// comes back to it instead of to init. The keeper ends the whole run (SIGTERM to every
// process of it, the grace, then SIGKILL until none is left) when
//   - the program has ended: what it left behind is ended with it;
//   - the caller asks (a stop, a time limit);
//   - the caller is gone: its end of the command pipe closed, also when it was killed with
//     SIGKILL, or this keeper got SIGTERM, SIGHUP or SIGINT.
// It exits once the run's last process has been reaped, which closes its report pipe: the
// caller knows then that nothing of the run is left. The program itself gets the
// parent-death signal SIGKILL, should the keeper ever be killed.
//
// A run whose leftovers are let go (a sign-in, whose browser the author goes on using) is
// ended the same way on a stop or the caller's end; but when its program ends by itself,
// the keeper reports it and exits at once, and what is left goes on without it.
//
// Usage and pipes: run_keeper_protocol.hpp. The keeper is single-threaded and writes
// nothing but its reports.
#include "platform/run_keeper_protocol.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

using namespace platform::keeper;

// How often the SIGKILL sweep is repeated while something of the run is still there (a
// process that forked between two sweeps, one stuck in the kernel).
constexpr int kSweepMs = 20;

int signal_pipe[2] = {-1, -1};

void on_signal(int sig) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void report(char kind, long long value) {
  char line[32];
  int n = std::snprintf(line, sizeof line, "%c %lld\n", kind, value);
  // A caller that is gone reads nothing: EPIPE is ignored (SIGPIPE is).
  [[maybe_unused]] ssize_t w = ::write(kReportFd, line, static_cast<size_t>(n));
}

// The parent of `pid`, from /proc/PID/stat ("pid (comm) state ppid ..."; comm may hold
// blanks and parentheses, so the fields are counted after its last ')'). -1 when unknown.
pid_t parent_of(const char* pid_text) {
  char path[300], buf[512];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid_text);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  const char* close_paren = std::strrchr(buf, ')');
  if (!close_paren || close_paren[1] != ' ' || !close_paren[2] || close_paren[3] != ' ') return -1;
  return static_cast<pid_t>(std::strtol(close_paren + 4, nullptr, 10));
}

// The pids listed in one /proc/PID/task/TID/children file, added to `out`.
void read_children_file(const char* path, std::vector<pid_t>& out) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  const char* p = text.c_str();
  while (*p) {
    char* end = nullptr;
    long pid = std::strtol(p, &end, 10);
    if (end == p) break;
    if (pid > 0) out.push_back(static_cast<pid_t>(pid));
    p = end;
  }
}

// The children of `pid`: every thread of it has its own list.
void children_of(pid_t pid, std::vector<pid_t>& out) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
  DIR* tasks = ::opendir(path);
  if (!tasks) return;
  while (dirent* t = ::readdir(tasks)) {
    if (t->d_name[0] < '1' || t->d_name[0] > '9') continue;
    char file[320];
    std::snprintf(file, sizeof file, "/proc/%d/task/%s/children", static_cast<int>(pid), t->d_name);
    read_children_file(file, out);
  }
  ::closedir(tasks);
}

// Whether this kernel lists a thread's children in /proc (not every kernel is built with it).
bool kernel_lists_children() {
  static const bool listed = [] {
    char file[96];
    std::snprintf(file, sizeof file, "/proc/%d/task/%d/children", static_cast<int>(::getpid()),
                  static_cast<int>(::getpid()));
    return ::access(file, R_OK) == 0;
  }();
  return listed;
}

// Every process below this keeper, however deep, in any group or session. Walked down from
// the keeper through the children lists, which touches only the run's own processes: a walk
// of all of /proc costs a busy machine a good part of a stop's 250 ms. A process whose parent
// ends during the walk may be missed; it comes back to the keeper (the subreaper) and is
// found by the next sweep.
std::vector<pid_t> descendants() {
  std::vector<pid_t> out;
  if (kernel_lists_children()) {
    std::unordered_set<pid_t> seen{::getpid()};
    children_of(::getpid(), out);
    for (size_t i = 0; i < out.size(); ++i) {
      if (!seen.insert(out[i]).second) continue;
      children_of(out[i], out);
    }
    std::vector<pid_t> unique;
    std::unordered_set<pid_t> kept;
    for (pid_t pid : out)
      if (pid != ::getpid() && kept.insert(pid).second) unique.push_back(pid);
    return unique;
  }
  std::vector<std::pair<pid_t, pid_t>> all;  // (pid, parent)
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* e = ::readdir(proc)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      pid_t parent = parent_of(e->d_name);
      if (parent > 0) all.emplace_back(static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10)), parent);
    }
    ::closedir(proc);
  }
  std::unordered_set<pid_t> below{::getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : all) {
      if (below.count(parent) && !below.count(pid)) {
        below.insert(pid);
        out.push_back(pid);
        grew = true;
      }
    }
  }
  return out;
}

struct Run {
  pid_t root = -1;
  bool root_reaped = false;
  bool ending = false;
  long long kill_at = 0;
  long long next_sweep = 0;
  int grace_ms = 0;
  bool let_go_leftovers = false;

  // Each signal in turn to the whole run, found once.
  void signal_all(std::initializer_list<int> sigs) const {
    const std::vector<pid_t> pids = descendants();
    for (int sig : sigs) {
      // The root's group while the root's pid is still its own (not yet reaped, so not reusable).
      if (!root_reaped) ::kill(-root, sig);
      for (pid_t pid : pids) ::kill(pid, sig);
    }
  }
  void end() {
    if (ending) return;
    ending = true;
    kill_at = now_ms() + grace_ms;
    next_sweep = kill_at;
    signal_all({SIGTERM, SIGCONT});  // a stopped process must run to see the SIGTERM
  }
  // Reaps every child that ended; false once the keeper has no child at all, which, since
  // every orphan of the run comes back here, means nothing of the run is left; false also
  // once a program whose leftovers are let go has ended by itself.
  bool reap() {
    for (;;) {
      int status = 0;
      pid_t pid = ::waitpid(-1, &status, WNOHANG);
      if (pid > 0) {
        if (pid == root) {
          root_reaped = true;
          report(kEnded, status);
        }
        continue;
      }
      if (pid == 0) {
        if (root_reaped && let_go_leftovers && !ending) return false;
        if (root_reaped) end();  // what the program left behind goes with it
        return true;
      }
      if (errno == EINTR) continue;
      return false;  // ECHILD
    }
  }
};

void install_handlers() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  for (int sig : {SIGCHLD, SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

// The program in a group of its own and in `cwd` ("": this one), with the parent-death
// signal; gives its pid, or reports why it could not start and gives -1.
pid_t start_program(const char* cwd, const char* program, char** argv) {
  int exec_error[2];
  if (::pipe2(exec_error, O_CLOEXEC) != 0) {
    report(kStartFailed, errno);
    return -1;
  }
  const pid_t keeper = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    report(kStartFailed, errno);
    return -1;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != keeper) ::_exit(127);  // the keeper is already gone
    ::signal(SIGPIPE, SIG_DFL);              // an ignored signal would stay ignored across exec
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (*cwd == '\0' || ::chdir(cwd) == 0) ::execv(program, argv);
    int err = errno;
    [[maybe_unused]] ssize_t w = ::write(exec_error[1], &err, sizeof err);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here: no signal to the group may find it not yet made
  ::close(exec_error[1]);
  int err = 0;
  ssize_t n;
  while ((n = ::read(exec_error[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(exec_error[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    report(kStartFailed, err);
    return -1;
  }
  report(kStarted, pid);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || ::fcntl(kControlFd, F_GETFD) < 0 || ::fcntl(kReportFd, F_GETFD) < 0) {
    std::fputs("ostrivane-run-keeper: started by run_process only\n", stderr);
    return 2;
  }
  ::fcntl(kControlFd, F_SETFD, FD_CLOEXEC);
  ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    report(kStartFailed, errno);
    return 1;
  }
  install_handlers();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Also woken when the caller's thread ends, besides the end of the command pipe.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);

  Run run;
  run.grace_ms = std::atoi(argv[1]);
  run.let_go_leftovers = std::strcmp(argv[2], kLetGoLeftovers) == 0;
  run.root = start_program(argv[3], argv[4], argv + 5);
  if (run.root < 0) return 0;
  // The run's streams are the program's now: the keeper holds none of them open (nor its
  // working folder: the keeper runs in "/").
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2 && null_fd >= 0; ++fd) ::dup2(null_fd, fd);
  if (null_fd > 2) ::close(null_fd);

  bool caller_listens = true;
  while (run.reap()) {
    int timeout = -1;
    if (run.ending) {
      long long now = now_ms();
      if (now >= run.next_sweep) {
        run.signal_all({SIGKILL});
        run.next_sweep = now + kSweepMs;
      }
      timeout = static_cast<int>(run.next_sweep - now);
    }
    pollfd fds[2] = {{signal_pipe[0], POLLIN, 0}, {caller_listens ? kControlFd : -1, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) run.end();
    if (fds[0].revents) {
      unsigned char sigs[64];
      ssize_t n;
      while ((n = ::read(signal_pipe[0], sigs, sizeof sigs)) > 0)
        for (ssize_t i = 0; i < n; ++i)
          if (sigs[i] != SIGCHLD) run.end();
    }
    if (fds[1].revents) {
      char command = 0;
      ssize_t n = ::read(kControlFd, &command, 1);
      if (n == 1 && command == kEndRun) run.end();
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        caller_listens = false;
        run.end();
      }
    }
  }
  return 0;
}

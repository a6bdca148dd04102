/*
 * Gives tests temporary folders, environment changes and files that are undone or easy to rebuild,
 * and ways to run the code under test. Tools can be called inside the test process, through one
 * batch run of the host, or against a host kept running as a server child. Other helpers watch
 * processes through /proc, polling until a condition holds or a time limit passes. TempDir,
 * ScopedEnv and HostServer clean up in their destructors, so their lifetimes must cover the work
 * that relies on them.
 */
#include "test_support.hpp"

#include "app/dispatcher.hpp"
#include "core/ids.hpp"
#include "platform/dialogs.hpp"
#include "platform/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testing_support {

TempDir::TempDir() {
  path_ = fs::temp_directory_path() / ("ostri_test_" + state::uuid_hex_prefix(12));
  fs::create_directories(path_);
  // Resolves links in the temporary path, so that it equals the resolved paths tests may compare
  // it with.
  path_ = fs::canonical(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights off the folder, which would stop the removal. The error code
  // keeps a failure from throwing out of the destructor.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

namespace {

void apply_env(const std::map<std::string, std::optional<std::string>>& values) {
  for (const auto& [name, value] : values) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

}  // namespace

// Old values are all saved before the first change. A variable that was not set is saved as
// nullopt, which makes the destructor unset it again. The environment belongs to the whole
// process, so nested scopes must end in reverse order.
ScopedEnv::ScopedEnv(const std::map<std::string, std::optional<std::string>>& changes) {
  for (const auto& [name, value] : changes) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  apply_env(changes);
}

ScopedEnv::~ScopedEnv() {
  apply_env(saved_);
}

fs::path write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

void touch_at(const fs::path& path, time_t unix_seconds) {
  struct timeval times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
  // lutimes sets the times of a link itself, not of its target.
  if (::lutimes(path.c_str(), times) != 0) ADD_FAILURE() << "cannot set the time of " << path;
}

// Binding to port 0 makes the kernel choose a free port, getsockname tells which, and closing the
// socket leaves a port for tests that need a refused connection.
int closed_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Signal 0 only tests that the process can be signalled, and a zombie still passes, so the state
// letter in stat decides. It stands two characters after the last ')': the program name before it
// may hold parentheses too, as in "42 (a) b) Z 1". When stat can't be read, the process counts as
// alive.
bool process_alive_now(int pid) {
  if (::kill(pid, 0) != 0) return false;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return !(close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

bool process_ended(int pid) {
  for (int i = 0; i < 300; ++i) {
    if (!process_alive_now(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

fs::path write_executable(const fs::path& path, std::string_view script) {
  write_file(path, script);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return path;
}

// Runs body in a forked child that can't read the file, and returns its exit code, or -1 when the
// setup failed or a signal ended the child. Root ignores permission bits, so under root the
// folders go to another user and the child becomes that user. What body changes in memory is lost
// to the test, and only the low 8 bits of its result come back.
int with_unreadable_file(const fs::path& unreadable, const std::vector<fs::path>& folders,
                         const std::function<int()>& body) {
  constexpr uid_t kNobody = 65534;
  const bool root = ::geteuid() == 0;
  if (root)
    for (const fs::path& folder : folders) {
      if (::chown(folder.c_str(), kNobody, kNobody) != 0) return -1;
      for (const auto& e : fs::recursive_directory_iterator(folder))
        if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) return -1;
    }
  fs::permissions(unreadable, fs::perms::owner_write);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The group goes first, because after setuid the child no longer has the right to change it.
    // _exit keeps the child from running the test program's exit handlers.
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(125);
    ::_exit(body());
  }
  int status = 0;
  // A signal can interrupt the wait, which must then go on, or status would stay unset.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (root)
    for (const fs::path& folder : folders) {
      (void)::chown(folder.c_str(), 0, 0);
      for (const auto& e : fs::recursive_directory_iterator(folder)) (void)::lchown(e.path().c_str(), 0, 0);
    }
  fs::permissions(unreadable, fs::perms::owner_read | fs::perms::owner_write);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that is missing or can't be opened gives an empty string, not an error; callers that poll
// or count rely on this.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

state::SharedState make_state(const fs::path& data_dir, std::optional<fs::path> target,
                              std::shared_ptr<platform::Dialogs> dialogs) {
  return state::AppState::create(data_dir, std::move(target), dialogs ? std::move(dialogs) : platform::no_dialogs());
}

Json call_tool(const state::SharedState& st, std::string_view name, const Json& args) {
  return app::dispatch_tool_inner(st, name, args);
}

Json request(std::string_view command, Json args) {
  return Json{{"cmd", std::string(command)}, {"args", std::move(args)}};
}

// The tool call is wrapped twice: the outer args hold the tool's name and its own arguments.
Json tool_request(std::string_view name, Json arguments) {
  return request("dispatch_tool", Json{{"name", std::string(name)}, {"arguments", std::move(arguments)}});
}

HostRun run_host_batch(const fs::path& data_dir, const std::vector<Json>& requests,
                       const std::vector<std::string>& extra_args,
                       const std::map<std::string, std::optional<std::string>>& env) {
  platform::ProcessSpec spec;
  spec.program = OSTRI_HOST_PATH;
  spec.args = {"--data-dir", data_dir.string(), "--batch"};
  spec.args.insert(spec.args.end(), extra_args.begin(), extra_args.end());
  std::string input;
  // The newline ends a request, so each one must be dumped compactly on a single line.
  for (const Json& r : requests) input += state::dump_compact(r) + "\n";
  spec.stdin_data = input;
  spec.env = env;
  spec.timeout = std::chrono::seconds(120);
  platform::ProcessResult r = platform::run_process(spec);
  HostRun run;
  run.exit_code = r.exit_code;
  run.stdout_text = r.out;
  run.stderr_text = r.err;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    auto parsed = state::parse_json(line);
    // A line that is not JSON keeps its place as an "unparsed" entry, so answers stay in step with
    // the output lines.
    run.answers.push_back(parsed ? *parsed : Json{{"unparsed", line}});
  }
  return run;
}

}  // namespace testing_support

namespace testing_support {

// A failed start does not throw: the constructor returns early with port_ left as it was, so tests
// must check for it.
HostServer::HostServer(const fs::path& data_dir, const std::vector<std::string>& extra_args) {
  int out[2];
  // O_CLOEXEC closes both pipe ends in the host, while the copy that dup2 puts on descriptor 1
  // stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv_s = {OSTRI_HOST_PATH, "--data-dir", data_dir.string(), "--port", "0"};
  argv_s.insert(argv_s.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, OSTRI_HOST_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return;
  }
  pid_ = pid;
  // The first line says where it listens; read it byte by byte so nothing after it is lost.
  std::string line;
  pollfd fd{out[0], POLLIN, 0};
  // The 30 seconds apply to each wait for a byte, not to the whole line.
  while (line.find('\n') == std::string::npos && ::poll(&fd, 1, 30000) > 0) {
    char c;
    if (::read(out[0], &c, 1) != 1) break;
    line.push_back(c);
  }
  ::close(out[0]);
  const std::string prefix = "listening on http://127.0.0.1:";
  if (line.rfind(prefix, 0) == 0) port_ = std::atoi(line.c_str() + prefix.size());
}

int HostServer::wait_exit(std::chrono::milliseconds limit) {
  if (pid_ < 0) return -1;
  // An exit status can be collected only once, so later calls answer from the stored code.
  if (reaped_) return exit_code_;
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      // An end by signal is told apart from a plain exit: SIGKILL, number 9, gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void HostServer::send_signal(int sig) {
  // Once reaped, the pid may belong to another process, so no signal is sent.
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

HostServer::~HostServer() {
  if (pid_ < 0 || reaped_) return;
  // SIGTERM first: the host then stops its compiles' programs, which SIGKILL would orphan.
  ::kill(pid_, SIGTERM);
  // Exit codes are zero or more, so a negative answer means the host is still running after ten
  // seconds.
  if (wait_exit(std::chrono::seconds(10)) >= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::vector<int> processes_working_in(const fs::path& folder) {
  std::vector<int> found;
  std::error_code ec;
  // The cwd links in /proc hold resolved paths, so the folder is resolved before comparing.
  fs::path want = fs::weakly_canonical(folder, ec);
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    fs::path cwd = fs::read_symlink(it->path() / "cwd", link_ec);
    // The link can't be read when the process has just ended or belongs to another user; it is
    // then passed over.
    if (link_ec || cwd != want) continue;
    std::string stat = read_file(it->path() / "stat");
    size_t close = stat.rfind(')');
    if (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0) continue;
    found.push_back(std::stoi(name));
  }
  return found;
}

bool wait_for_process_in(const fs::path& folder, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!processes_working_in(folder).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The file must be held by a process whose working folder is exactly `folder`; other holders do
// not count. Processes and descriptors may vanish during the scan, so errors count as no match and
// the next round looks again.
bool wait_for_file_held_open(const fs::path& folder, const fs::path& file, std::chrono::milliseconds limit) {
  std::error_code ec;
  fs::path want = fs::weakly_canonical(file, ec);
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    for (int pid : processes_working_in(folder)) {
      fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
      std::error_code it_ec;
      for (fs::directory_iterator it(fds, it_ec), stop; !it_ec && it != stop; it.increment(it_ec)) {
        std::error_code link_ec;
        if (fs::read_symlink(it->path(), link_ec) == want && !link_ec) return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace testing_support

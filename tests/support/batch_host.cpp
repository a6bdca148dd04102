/*
 * Runs the host program as a child process and exchanges JSON with it over two pipes, one document
 * per line in each direction. Construction spawns the child and stores its pid and pipe ends only
 * when that worked. Requests go out whole, and answers are cut from a buffer that outlives each
 * read. An orderly end closes the child's input and waits; a child that overstays, or is still
 * there at destruction, is killed. The exit code is kept once collected, because a child can be
 * waited for only once.
 */
#include "batch_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

namespace {

// Entries in `env` win over inherited ones, and an empty optional removes the name: with HOME=/a
// inherited, a HOME of "/b" gives HOME=/b, while nullopt gives no HOME.
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (!env.count(name)) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : env)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

}  // namespace

BatchHost::BatchHost(const std::filesystem::path& data_dir,
                     const std::map<std::string, std::optional<std::string>>& env,
                     const std::optional<std::filesystem::path>& stderr_file) {
  // A host that dies while the test writes to it must give EPIPE, not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  // Close-on-exec keeps these descriptors out of the child, whose copies on 0 and 1 do not carry
  // the flag. A child holding the write end of its own input would never see that input end.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  std::vector<std::string> argv_s = {OSTRI_HOST_PATH, "--data-dir", data_dir.string(), "--batch"};
  std::vector<char*> argv;
  // These pointers reach into the strings of argv_s, which must stay unchanged until the spawn.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = environment_with(env);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (stderr_file) posix_spawn_file_actions_addopen(&actions, 2, stderr_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, OSTRI_HOST_PATH, &actions, nullptr, argv.data(), envp.data());
  // The parent then drops its copies of the child's ends: with out[1] still open here, reading
  // would never reach end of file after the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return;
  }
  pid_ = pid;
  in_ = in[1];
  out_ = out[0];
}

BatchHost::~BatchHost() {
  if (pid_ > 0 && !reaped_) kill_and_reap();
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

bool BatchHost::send(const state::Json& request) {
  if (in_ < 0) return false;
  std::string line = state::dump_compact(request) + "\n";
  std::string_view rest(line);
  while (!rest.empty()) {
    // A pipe may take only part of a long line, so the rest is sent in further rounds.
    ssize_t n = ::write(in_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<state::Json> BatchHost::receive(std::chrono::milliseconds limit) {
  // One deadline covers all rounds, so partial reads and interrupted calls do not extend the wait.
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    // The buffer is checked before the clock, so a line already read is returned even with a zero
    // limit. Two answers read together are handed out one per call.
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      auto parsed = state::parse_json(line);
      // A line that is not JSON comes back wrapped, which keeps it distinct from nullopt, meaning
      // no line arrived.
      return parsed ? *parsed : state::Json{{"unparsed", line}};
    }
    if (out_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      continue;  // a last line without its new line is not an answer
    }
    pending_.append(buf, static_cast<size_t>(n));
  }
}

std::optional<state::Json> BatchHost::call(const state::Json& request) {
  if (!send(request)) return std::nullopt;
  // Takes the next line in order without matching it to the request, so answers to earlier sends
  // must be received first.
  return receive();
}

int BatchHost::wait_reaped(std::chrono::milliseconds limit) {
  if (reaped_) return exit_code_;
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      // A death by signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int BatchHost::finish(std::chrono::milliseconds limit) {
  if (pid_ < 0) return -1;
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  int code = wait_reaped(limit);
  // The caller still gets -1 after a timeout, though the stored code becomes 137 and a later call
  // returns that.
  if (code < 0) kill_and_reap();
  return code;
}

void BatchHost::kill_and_reap() {
  if (pid_ < 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  exit_code_ = 128 + SIGKILL;
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
}

}  // namespace testing_support

// The driver of the dispatch benchmark: starts two line-answering programs once, then in each
// round sends arm A its request lines and arm B its own, one line at a time and each answer
// awaited before the next line goes (as the page awaits each call), and prints one line a
// round, "A_NS B_NS", the two arms' times. Process start-up is never timed. One round first
// warms both arms and is not printed. Exits 1 when an answer carries "isError":true or an arm
// stops answering.
//   bench_round_trip ROUNDS A_LINES B_LINES -- A_PROGRAM [ARGS...] -- B_PROGRAM [ARGS...]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct Arm {
  pid_t pid = -1;
  int to = -1, from = -1;
  std::vector<std::string> lines;
  std::string pending;  // read past the last answer
};

bool start(Arm& arm, std::vector<std::string> argv) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = posix_spawnp(&arm.pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  arm.to = in[1];
  arm.from = out[0];
  return rc == 0;
}

// One request, then its one answer line.
bool round_trip(Arm& arm, const std::string& line, bool& error) {
  std::string out = line + "\n";
  for (size_t done = 0; done < out.size();) {
    ssize_t n = ::write(arm.to, out.data() + done, out.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  char buf[65536];
  for (;;) {
    size_t nl = arm.pending.find('\n');
    if (nl != std::string::npos) {
      if (std::string_view(arm.pending).substr(0, nl).find("\"isError\":true") != std::string::npos) error = true;
      arm.pending.erase(0, nl + 1);
      return true;
    }
    ssize_t n = ::read(arm.from, buf, sizeof buf);
    if (n <= 0) return false;
    arm.pending.append(buf, static_cast<size_t>(n));
  }
}

long long run_round(Arm& arm, bool& ok, bool& error) {
  auto start_time = std::chrono::steady_clock::now();
  for (const auto& line : arm.lines) {
    if (!round_trip(arm, line, error)) {
      ok = false;
      break;
    }
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_time).count();
}

std::vector<std::string> read_lines(const char* path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7 || std::strcmp(argv[4], "--") != 0) {
    std::fputs("usage: bench_round_trip ROUNDS A_LINES B_LINES -- A_PROGRAM [ARGS...] -- B_PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  int rounds = std::atoi(argv[1]);
  Arm a, b;
  a.lines = read_lines(argv[2]);
  b.lines = read_lines(argv[3]);
  std::vector<std::string> a_argv, b_argv;
  int i = 5;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) a_argv.push_back(argv[i]);
  for (++i; i < argc; ++i) b_argv.push_back(argv[i]);
  if (a_argv.empty() || b_argv.empty() || a.lines.empty() || b.lines.empty() || !start(a, a_argv) || !start(b, b_argv)) {
    std::fputs("bench_round_trip: cannot start both arms\n", stderr);
    return 2;
  }
  bool ok = true, error = false;
  run_round(a, ok, error);
  run_round(b, ok, error);
  for (int r = 0; r < rounds && ok; ++r) {
    long long ta = run_round(a, ok, error);
    long long tb = run_round(b, ok, error);
    std::printf("%lld %lld\n", ta, tb);
    std::fflush(stdout);
  }
  for (Arm* arm : {&a, &b}) {
    ::close(arm->to);
    ::close(arm->from);
    int status = 0;
    ::waitpid(arm->pid, &status, 0);
  }
  if (!ok) std::fputs("bench_round_trip: an arm stopped answering\n", stderr);
  if (error) std::fputs("bench_round_trip: an answer was an error\n", stderr);
  return ok && !error ? 0 : 1;
}

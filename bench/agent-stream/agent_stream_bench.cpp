// Helper of bench/agent-stream/run:
//   bench_agent_stream lines FILE MIB            writes MIB MiB of Codex JSON event lines
//   bench_agent_stream stream DIR FILE ROUNDS    ROUNDS × (a fake Codex printing FILE through the
//                                                runner and the event parser into a job's stream
//                                                text, then `cat FILE` into a plain pipe reader),
//                                                interleaved; prints both throughputs
//   bench_agent_stream stop DIR STOPS            STOPS stops of a silent fake agent; prints the
//                                                median and worst time from the stop to the return
// DIR is the fake agent's folder (FAKE_AGENT_DIR) with bin/codex, a copy of the fake agent.
#include "cli_providers/codex_cli.hpp"
#include "core/ai_job.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace cp = cli_providers;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A turn's events as Codex writes them: reasoning, commands, file changes, replies that
// grow, and usage reports.
int write_lines(const std::string& file, long mib) {
  std::ofstream out(file, std::ios::binary);
  const long target = mib << 20;
  std::string reply;
  long written = 0;
  for (long i = 0; written < target; ++i) {
    std::string line;
    switch (i % 6) {
      case 0:
        line = R"({"type":"item.started","item":{"id":"item_)" + std::to_string(i) +
               R"(","type":"reasoning","text":"**Checking the proof of Lemma 3.2 against the definitions**"}})";
        break;
      case 1:
        line = R"({"type":"item.started","item":{"id":"item_)" + std::to_string(i) +
               R"(","type":"command_execution","command":"bash -lc 'rg -n \"\\\\label{lem:3.2}\" sections/'","status":"in_progress"}})";
        break;
      case 2:
        line = R"({"type":"item.completed","item":{"id":"item_)" + std::to_string(i) +
               R"(","type":"file_change","changes":[{"path":"sections/proofs.tex","kind":"update"}],"status":"completed"}})";
        break;
      case 3:
      case 4:
        // A reply of a few hundred characters, replaced as it grows (the whole text each time).
        if (reply.size() > 600) reply.clear();
        reply += "The bound follows from Cauchy–Schwarz applied to $\\\\sum_i a_i b_i$. ";
        line = R"({"type":"item.updated","item":{"id":"item_)" + std::to_string(i) + R"(","type":"agent_message","text":")" +
               reply + R"("}})";
        break;
      default:
        line = R"({"type":"turn.completed","usage":{"input_tokens":)" + std::to_string(1000 + i) +
               R"(,"cached_input_tokens":800,"output_tokens":)" + std::to_string(i % 500) + "}}";
    }
    out << line << '\n';
    written += static_cast<long>(line.size()) + 1;
  }
  return out ? 0 : 1;
}

struct Job {
  std::mutex lock;
  state::AiJob job;
};

cp::CodexRunParams params(const fs::path& dir) {
  cp::CodexRunParams p;
  p.codex_path = (dir / "bin" / "codex").string();
  p.prompt = "bench";
  p.cwd = dir;
  p.work_dir = dir / "work";
  return p;
}

// Seconds for the whole stream through the runner; the job's stream text must be the last reply.
double run_ours(const fs::path& dir) {
  Job job;
  cp::ProgressCallback progress = [&](const std::string& stage, const std::string& partial) {
    std::lock_guard<std::mutex> g(job.lock);
    job.job.stage = stage;
    if (!partial.empty()) job.job.stream_text = partial;
  };
  auto start = Clock::now();
  auto r = cp::exec_codex_cli_once(params(dir), state::new_cancel_flag(), progress);
  double s = seconds_since(start);
  if (!r || job.job.stream_text.empty() || r->reply != job.job.stream_text) {
    std::cerr << "bench_agent_stream: the run failed: " << (r ? "no reply" : r.error()) << "\n";
    std::exit(1);
  }
  return s;
}

// Seconds for `cat FILE` into a pipe read in 64 KiB blocks, counting lines.
double run_pipe(const std::string& file, long* lines) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string cat = "cat";
  std::vector<char*> argv{cat.data(), const_cast<char*>(file.c_str()), nullptr};
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ) != 0) std::exit(1);
  close(fds[1]);
  static char buf[65536];
  *lines = 0;
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    for (char* p = buf; (p = static_cast<char*>(std::memchr(p, '\n', static_cast<size_t>(buf + n - p)))); ++p) ++*lines;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return seconds_since(start);
}

int stream(const fs::path& dir, const std::string& file, int rounds) {
  std::ofstream(dir / "codex.scenario") << "cat " << file << "\n";
  double ours = 0, pipe_s = 0;
  long lines = 0;
  // Each round's throughput ratio on its own (the pipe's time over ours), so load that
  // drifts during the run lands on both arms of a pair.
  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) {
    double o = run_ours(dir);
    double p = run_pipe(file, &lines);
    ours += o;
    pipe_s += p;
    ratios.push_back(o > 0 ? p / o : 0);
  }
  std::sort(ratios.begin(), ratios.end());
  size_t n = ratios.size();
  double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  double mib = static_cast<double>(fs::file_size(file)) / (1 << 20);
  double ours_rate = mib * rounds / ours, pipe_rate = mib * rounds / pipe_s;
  std::printf("  runner + Codex event parser into the job: %8.1f MiB/s\n", ours_rate);
  std::printf("  cat into a pipe reader (baseline):        %8.1f MiB/s\n", pipe_rate);
  std::printf("  throughput ratio ours/pipe: %.3f (min %.3f, max %.3f, %zu pairs)  target >= 0.5: %s  [%ld lines, %.1f MiB]\n",
              median, ratios.front(), ratios.back(), n, median >= 0.5 ? "met" : "NOT met", lines, mib);
  return 0;
}

int stop(const fs::path& dir, int stops) {
  std::ofstream(dir / "codex.scenario") << "sleep 60\n";
  std::vector<double> ms;
  for (int i = 0; i < stops; ++i) {
    cp::CancelFlag cancel = state::new_cancel_flag();
    Clock::time_point returned;
    std::string error;
    std::thread run([&] {
      auto r = cp::exec_codex_cli_once(params(dir), cancel, nullptr);
      returned = Clock::now();
      error = r ? "" : r.error();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the agent is running and silent
    auto stopped = Clock::now();
    cancel->store(true);
    run.join();
    if (error != cp::kStoppedText) {
      std::cerr << "bench_agent_stream: a stop ended with: " << error << "\n";
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(returned - stopped).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("  stop of a silent agent: median %.1f ms, worst %.1f ms over %d stops  (target: worst <= 250 ms)\n",
              ms[ms.size() / 2], ms.back(), stops);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "lines" && argc == 4) return write_lines(argv[2], std::atol(argv[3]));
  if (mode == "stream" && argc == 5) return stream(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "stop" && argc == 4) return stop(argv[2], std::atoi(argv[3]));
  std::cerr << "usage: bench_agent_stream lines FILE MIB | stream DIR FILE ROUNDS | stop DIR STOPS\n";
  return 2;
}

// Helper of bench/agent-stream/run:
//   bench_agent_stream lines FILE MIB            writes MIB MiB of Codex JSON event lines
//   bench_agent_stream text FILE MIB             writes MIB MiB of plain reply text lines
//   bench_agent_stream stream DIR FILE ROUNDS    ROUNDS × (a chat turn on a fake Codex CLI printing
//                                                FILE: the turn's engine path, the runner and the
//                                                Codex event reader into the chat job, then `cat
//                                                FILE` into a plain pipe reader), interleaved;
//                                                prints both throughputs
//   bench_agent_stream plain DIR FILE ROUNDS     the same with a fake Gemini CLI printing FILE as
//                                                its reply (the plain-text runner)
//   bench_agent_stream memory KIND DIR FILE      one run (KIND codex or plain), its reply masked and
//                                                settled as a turn does next; prints the peak
//                                                memory it added and the reply's size
//   bench_agent_stream stop DIR STOPS            STOPS stops of a silent fake agent; prints the
//                                                median and worst time from the stop to the return
// DIR is the fake agent's folder (FAKE_AGENT_DIR) with bin/codex and bin/gemini, copies of the
// fake agent. The job is a real chat job of a real application state, fed through the chain
// a chat turn reports through, as in a turn.
#include "ai/agent_turn.hpp"
#include "ai/chat_jobs.hpp"
#include "ai/chat_worker.hpp"
#include "ai/key_mask.hpp"
#include "ai/settings.hpp"
#include "ai/turn_finish.hpp"
#include "cli_providers/codex_cli.hpp"
#include "cli_providers/gemini_cli.hpp"
#include "core/ai_job.hpp"
#include "core/app_state.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform/dialogs.hpp"

#include <sys/resource.h>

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

// Lines of a long answer as a plain-text agent prints it.
int write_text(const std::string& file, long mib) {
  std::ofstream out(file, std::ios::binary);
  const long target = mib << 20;
  // Lines of varying length, cut inside the ASCII part only: every line is valid UTF-8.
  const std::string words = "By Lemma 3.2 the sum is bounded by $C\\|f\\|_{L^2}$, and the estimate follows from it. ";
  long written = 0;
  for (long i = 0; written < target; ++i) {
    std::string line = std::to_string(i) + ". (é, 中) " + words.substr(0, 30 + i % 50);
    out << line << '\n';
    written += static_cast<long>(line.size()) + 1;
  }
  return out ? 0 : 1;
}

// A chat job in a real application state, and an agent turn of it: the turn's own engine
// path (its working folder, its record of the project, the runner) reporting through the
// chain a turn reports through (agent_turn_progress: the job, with a provider key
// configured, so that keys are masked as in a turn of an author who has one).
struct ChatJob {
  fs::path data = fs::temp_directory_path() / ("bench_agent_stream_" + std::to_string(::getpid()));
  state::SharedState st = state::AppState::create(data / "data", std::nullopt, platform::no_dialogs());
  std::string id;
  ChatJob() {
    fs::create_directories(data / "project");
    std::ofstream(data / "project" / "main.tex") << "\\documentclass{article}\n\\begin{document}\nx\n\\end{document}\n";
    state::AiJob job = state::AiJob::empty("bench");
    job.begin_run("ai_", "Sending message & context to AI...", "bench");
    id = *job.id;
    st->jobs.lock()->insert_or_assign("bench", job);
  }
  ~ChatJob() {
    std::error_code ec;
    fs::remove_all(data, ec);
  }
  ai::ChatTurnInputs turn(ai::ProviderCred::Kind kind, const fs::path& exe) {
    ai::ChatTurnInputs in;
    in.st = st;
    in.project_root = state::canonical_path(data / "project");
    in.thread_id = "bench";
    in.target = in.project_root;
    in.message = "bench";
    in.settings = ai::default_ai_settings();
    in.settings["geminiApiKey"] = "AIzaSyBench-not-a-real-key-0123456789";
    in.engine = ai::ProviderCred{kind, exe.string()};
    in.review_mode = "suggest";  // read-only: the fake agent changes nothing anyway
    in.cancel = state::new_cancel_flag();
    in.job_id = id;
    return in;
  }
  std::string stream_text() { return st->jobs.lock()->at("bench").to_value()["streamText"].get<std::string>(); }
};

cp::CodexRunParams params(const fs::path& dir) {
  cp::CodexRunParams p;
  p.codex_path = (dir / "bin" / "codex").string();
  p.prompt = "bench";
  p.cwd = dir;
  p.work_dir = dir / "work";
  return p;
}

// The reply of one agent turn's run into the chat job; exits when the run failed. `settled`:
// the reply as the turn then keeps it, keys masked and settled.
state::SharedText run_into(ChatJob& job, const std::string& kind, const fs::path& dir, bool settled = false) {
  ai::ProviderCred::Kind engine = kind == "codex" ? ai::ProviderCred::Kind::CodexCli : ai::ProviderCred::Kind::GeminiCli;
  ai::ChatTurnInputs in = job.turn(engine, dir / "bin" / (kind == "codex" ? "codex" : "gemini"));
  ai::TurnPlan plan = ai::plan_turn(in);
  auto out = ai::run_agent_turn(in, plan, ai::agent_turn_progress(in));
  if (!out || out->reply_text.empty()) {
    std::cerr << "bench_agent_stream: the " << kind << " run failed: " << (out ? "no reply" : out.error()) << "\n";
    std::exit(1);
  }
  if (!settled) return std::move(out->reply_text);
  out->reply_text = ai::KeyMask(ai::configured_provider_keys(in.settings))(std::move(out->reply_text));
  return ai::settle_turn(std::move(*out), in, plan).reply_text;
}

// The job must show the reply the run gave.
void check_job(ChatJob& job, const state::SharedText& reply) {
  if (state::trim_unicode(job.stream_text()) != state::trim_unicode(reply.view())) {
    std::cerr << "bench_agent_stream: the job's stream text is not the reply\n";
    std::exit(1);
  }
}

// Seconds for the whole stream through the runner (the check of the job comes after).
double run_ours(const std::string& kind, const fs::path& dir) {
  ChatJob job;
  auto start = Clock::now();
  state::SharedText reply = run_into(job, kind, dir);
  double s = seconds_since(start);
  check_job(job, reply);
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

int stream(const std::string& kind, const fs::path& dir, const std::string& file, int rounds) {
  std::ofstream(dir / (kind == "codex" ? "codex.scenario" : "gemini.scenario")) << "cat " << file << "\n";
  double ours = 0, pipe_s = 0;
  long lines = 0;
  // Each round's throughput ratio on its own (the pipe's time over ours), so load that
  // drifts during the run lands on both arms of a pair.
  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) {
    double o = run_ours(kind, dir);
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
  const char* what = kind == "codex" ? "runner + Codex event reader into the job" : "plain-text runner into the job    ";
  std::printf("  %s: %8.1f MiB/s\n", what, ours_rate);
  std::printf("  cat into a pipe reader (baseline):        %8.1f MiB/s\n", pipe_rate);
  std::printf("  throughput ratio ours/pipe: %.3f (min %.3f, max %.3f, %zu pairs)  target >= 0.5: %s  [%ld lines, %.1f MiB]\n",
              median, ratios.front(), ratios.back(), n, median >= 0.5 ? "met" : "NOT met", lines, mib);
  return 0;
}

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// One run in a process of its own, its reply masked and settled as a turn does next: the
// peak memory it added over what the process held before, against the reply's own size.
int memory(const std::string& kind, const fs::path& dir, const std::string& file) {
  std::ofstream(dir / (kind == "codex" ? "codex.scenario" : "gemini.scenario")) << "cat " << file << "\n";
  long before = peak_kib();
  ChatJob job;
  state::SharedText reply = run_into(job, kind, dir, true);
  long added = peak_kib() - before;
  check_job(job, reply);
  double stream_mib = static_cast<double>(fs::file_size(file)) / (1 << 20);
  double reply_mib = static_cast<double>(reply.size()) / (1 << 20);
  std::printf("  %s: %.1f MiB stream, reply %.1f MiB, peak memory added %.1f MiB (%.2f x the reply + %.1f MiB)\n",
              kind.c_str(), stream_mib, reply_mib, added / 1024.0, reply_mib > 0 ? (added / 1024.0) / reply_mib : 0.0,
              added / 1024.0 - reply_mib);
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
  if (mode == "text" && argc == 4) return write_text(argv[2], std::atol(argv[3]));
  if (mode == "stream" && argc == 5) return stream("codex", argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "plain" && argc == 5) return stream("plain", argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "memory" && argc == 5) return memory(argv[2], argv[3], argv[4]);
  if (mode == "stop" && argc == 4) return stop(argv[2], std::atoi(argv[3]));
  std::cerr << "usage: bench_agent_stream lines|text FILE MIB | stream|plain DIR FILE ROUNDS | memory KIND DIR FILE"
               " | stop DIR STOPS\n";
  return 2;
}

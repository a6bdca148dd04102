// Lookups answered from the kept SyncTeX data against runs of the synctex program with the
// same arguments, in one process, interleaved a round at a time (kept, program, kept, ...).
//   bench_synctex_lookups DIR PAGES LOOKUPS ROUNDS
// DIR holds main.pdf, compiled from main.tex with -synctex=1, whose page p opens on line
// 3 + 4 (p - 1). Prints first "first FIRST_NS PROGRAM_NS" (the first lookup, which parses the
// file, against one forward run), then one line a round: "FWD_NS PROG_FWD_NS INV_NS PROG_INV_NS",
// each the time of LOOKUPS lookups.
#include "latex/synctex.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long long ns_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
}

bool run_synctex(const fs::path& dir, std::vector<std::string> args) {
  platform::ProcessSpec spec;
  spec.program = "synctex";
  spec.args = std::move(args);
  spec.cwd = dir;
  auto r = platform::run_process(spec);
  return r.success() && r.out.find("SyncTeX result begin") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_synctex_lookups DIR PAGES LOOKUPS ROUNDS\n");
    return 2;
  }
  const fs::path dir = fs::canonical(argv[1]), pdf = dir / "main.pdf";
  const int pages = std::atoi(argv[2]), lookups = std::atoi(argv[3]), rounds = std::atoi(argv[4]);
  // The name the lookup tries first, as the program is given it: the one the file records.
  const std::string recorded = latex::collect_synctex_input_candidates(pdf, dir, dir / "main.tex", "main.tex").front();
  auto line_of = [&](int i) { return 3 + 4 * (i % pages); };
  bool ok = true;

  auto t = Clock::now();
  ok &= latex::run_synctex_forward(pdf, "main.tex", line_of(0), 1)["found"] == true;
  long long first = ns_since(t);
  t = Clock::now();
  ok &= run_synctex(dir, {"view", "-i", std::to_string(line_of(0)) + ":1:" + recorded, "-o", "./main.pdf"});
  std::printf("first %lld %lld\n", first, ns_since(t));

  for (int r = 0; r < rounds && ok; ++r) {
    t = Clock::now();
    for (int i = 0; i < lookups; ++i) ok &= latex::run_synctex_forward(pdf, "main.tex", line_of(i), 1)["found"] == true;
    long long fwd = ns_since(t);
    t = Clock::now();
    for (int i = 0; i < lookups; ++i)
      ok &= run_synctex(dir, {"view", "-i", std::to_string(line_of(i)) + ":1:" + recorded, "-o", "./main.pdf"});
    long long prog_fwd = ns_since(t);
    t = Clock::now();
    for (int i = 0; i < lookups; ++i)
      ok &= latex::run_synctex_inverse(pdf, 1 + i % pages, 150, 134, "")["found"] == true;
    long long inv = ns_since(t);
    t = Clock::now();
    for (int i = 0; i < lookups; ++i)
      ok &= run_synctex(dir, {"edit", "-o", std::to_string(1 + i % pages) + ":150.00:134.00:main.pdf"});
    std::printf("%lld %lld %lld %lld\n", fwd, prog_fwd, inv, ns_since(t));
  }
  if (!ok) std::fprintf(stderr, "bench_synctex_lookups: a lookup found nothing\n");
  return ok ? 0 : 1;
}

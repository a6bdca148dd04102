// A stand-in program for testing app::restart_self for real: each run appends one line with
// its arguments to MARK_FILE and restarts itself until MARK_FILE holds MAX_RUNS lines.
//   restart_probe MARK_FILE MAX_RUNS [--drop-exec-bit]
// --drop-exec-bit takes the run bit off the probe's own file before restarting, so that the
// new instance cannot start and the probe reports restart_self's error text instead.
#include "app/command_channel.hpp"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return 2;
  const std::string& mark = args[0];
  std::string joined;
  for (const auto& a : args) joined += " [" + a + "]";
  size_t runs = 0;
  {
    std::ifstream in(mark);
    for (std::string line; std::getline(in, line);) ++runs;
  }
  std::ofstream(mark, std::ios::app) << "run" << joined << "\n";
  ++runs;
  if (runs >= std::stoul(args[1])) return 0;
  if (args.size() > 2 && args[2] == "--drop-exec-bit") ::chmod("/proc/self/exe", 0644);
  std::string error = app::restart_self(args);
  std::ofstream(mark, std::ios::app) << "failed: " << error << "\n";
  return 3;
}

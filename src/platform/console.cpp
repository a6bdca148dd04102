/*
 * Finds the terminal program on the path and starts it detached, passing failures back as text.
 */
#include "platform/console.hpp"

#include "platform/process.hpp"

namespace platform {

state::ErrorText open_console(const std::string& title, const std::vector<std::string>& argv) {
  if (argv.empty()) return std::string("No program to run in the console.");
  auto terminal = find_on_path("x-terminal-emulator");
  if (!terminal) return std::string(kNoConsoleText);
  // -e takes the rest of the line as the command, so argv goes last.
  std::vector<std::string> args{"-T", title, "-e"};
  args.insert(args.end(), argv.begin(), argv.end());
  return spawn_detached(*terminal, args, /*quiet=*/true);
}

}  // namespace platform

// Reading the command line: the data folder, the start-up target and the self-test road.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct StartupOptions {
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> initial_target;  // canonical
  // When no argument was taken as the target: the first one that was not (a missing path,
  // or a file that is neither .pdf nor .tex), absolute, so the page can say it was ignored.
  std::optional<std::string> ignored_target;
  bool self_test = false;
  // Set by a restart of a maximised window (kMaximizedArgument): the new window opens maximised.
  bool start_maximized = false;
};

// Passed only by a restart: the window was maximised when the program restarted.
inline constexpr const char* kMaximizedArgument = "--restart-maximized";

// `args` excludes the program's own name. The data folder starts as the default one.
StartupOptions parse_command_line(const std::vector<std::string>& args);
// An existing folder, or an existing .pdf or .tex file (links followed).
bool is_valid_initial_target(const std::string& candidate);

// The command line of the instance a restart starts: the same arguments without the
// start-up target (nor any other candidate), so that it opens what the state file says was
// open rather than what this instance was started on; a maximised window says so.
std::vector<std::string> restart_arguments(const std::vector<std::string>& args, bool maximized);

}  // namespace app

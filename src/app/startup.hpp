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
};

// `args` excludes the program's own name. The data folder starts as the default one.
StartupOptions parse_command_line(const std::vector<std::string>& args);
// An existing folder, or an existing .pdf or .tex file (links followed).
bool is_valid_initial_target(const std::string& candidate);

}  // namespace app

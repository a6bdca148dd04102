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
  bool self_test = false;
};

// `args` excludes the program's own name. The data folder starts as the default one.
StartupOptions parse_command_line(const std::vector<std::string>& args);
// An existing folder, or an existing .pdf or .tex file (links followed).
bool is_valid_initial_target(const std::string& candidate);

}  // namespace app

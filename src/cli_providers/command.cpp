#include "cli_providers/command.hpp"

namespace cli_providers {

platform::ProcessSpec build_cli_command(const std::string& exe, const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.program = exe;
  spec.args = args;
  return spec;
}

}  // namespace cli_providers

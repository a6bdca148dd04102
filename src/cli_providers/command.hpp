// How an agent executable is started: an argument array, no shell, no console window.
#pragma once

#include "platform/process.hpp"

#include <string>
#include <vector>

namespace cli_providers {

// The process spec that runs `exe` with `args` (standard input closed unless the caller
// gives some). Here programs run directly; the caller picks streams, limits and waiting.
platform::ProcessSpec build_cli_command(const std::string& exe, const std::vector<std::string>& args);

}  // namespace cli_providers

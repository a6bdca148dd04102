// A terminal window in which the user signs in to an agent or reads how to install one.
#pragma once

#include "core/result.hpp"

#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kNoConsoleText = "No console available: no x-terminal-emulator is installed.";

// Opens a terminal window titled `title` that runs `argv` (the program, then its
// arguments; never a shell string) and does not wait for it. Here the terminal is
// x-terminal-emulator (`-T title -e program args...`); without one, kNoConsoleText.
state::ErrorText open_console(const std::string& title, const std::vector<std::string>& argv);

}  // namespace platform

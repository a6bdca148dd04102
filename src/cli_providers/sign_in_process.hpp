// The one agent sign-in that may run at a time (`codex login`, `claude auth login`, each
// holding a loopback port while it waits for the browser): started in the background and
// supervised like every child of the program, so that closing the window ends it; a new
// sign-in ends the one before it, and a sign-in nobody finishes ends after a time limit.
// The browser it opened is not the run's to end once the login has finished.
#pragma once

#include "core/result.hpp"
#include "platform/process.hpp"

#include <chrono>

namespace cli_providers {

inline constexpr std::chrono::minutes kSignInLimit{10};

// Ends the sign-in that runs now, if any, then starts `command` in the background
// (standard input closed, output drained and dropped).
void start_sign_in(platform::ProcessSpec command, std::chrono::milliseconds limit = kSignInLimit);

// Ends the sign-in that runs now, if any, and waits (a few seconds at most) until it has.
void end_sign_in();

// Whether a sign-in started here is still running.
bool sign_in_running();

}  // namespace cli_providers

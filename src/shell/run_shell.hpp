// The program's window: one GTK window holding one web view that shows the embedded page.
#pragma once

#include "core/app_state.hpp"
#include "platform/dialogs.hpp"

#include <memory>
#include <string>
#include <vector>

namespace shell {

// Runs the window until it is closed (0) or the page restarts the program. `args` is the
// command line without the program's name, passed on unchanged to a restarted instance.
int run_shell(state::SharedState st, const std::vector<std::string>& args);

// Native file dialogs shown by the window; callable from any thread, they run on GTK's.
std::shared_ptr<platform::Dialogs> window_dialogs();

}  // namespace shell

// The GTK file dialogs: built only with the window, which owns the GTK main loop they run on.
#pragma once

#include "platform/dialogs.hpp"

#include <memory>

namespace platform {

// Callable from any thread; each dialog runs on GTK's and the caller waits for the answer.
std::shared_ptr<Dialogs> gtk_dialogs();

}  // namespace platform

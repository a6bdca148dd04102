// The window's file dialogs are the platform's GTK ones.
#include "platform/dialogs_gtk.hpp"
#include "shell/run_shell.hpp"

namespace shell {

std::shared_ptr<platform::Dialogs> window_dialogs() { return platform::gtk_dialogs(); }

}  // namespace shell

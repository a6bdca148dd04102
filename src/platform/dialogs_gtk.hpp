// The window's native file dialogs (GtkFileChooserNative). The header names no GTK type,
// so code outside the shell can hold the dialogs without including GTK.
#pragma once

#include "platform/dialogs.hpp"

#include <functional>
#include <memory>

namespace platform {

// `parent_window` gives the GtkWindow* the dialogs are modal to (may give null). Every call
// may come from any thread: the dialog runs on the GTK main context and the caller waits.
std::shared_ptr<Dialogs> gtk_dialogs(std::function<void*()> parent_window);

}  // namespace platform

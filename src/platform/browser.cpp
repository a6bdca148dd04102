/*
 * Opens an address by starting xdg-open as a detached process.
 */
#include "platform/browser.hpp"

#include "platform/process.hpp"

namespace platform {

state::ErrorText open_default_browser(const std::string& url) { return spawn_detached("xdg-open", {url}); }

}  // namespace platform

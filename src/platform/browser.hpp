// The system's default handler for web addresses.
#pragma once

#include "core/result.hpp"

#include <string>

namespace platform {

// Hands one address, as one argument and without a shell, to xdg-open; does not wait.
state::ErrorText open_default_browser(const std::string& url);

}  // namespace platform

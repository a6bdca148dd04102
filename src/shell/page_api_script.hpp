// The page-side API object the shell puts into its page before any page script runs:
// __SHELL_API__ (core.invoke, invoke, window.getCurrentWindow) over the internal bridge
// __SHELL_INTERNALS__ (invoke, emit). Commands travel as POST /invoke/NAME on the page's own
// origin; a JSON answer, raw bytes, or a refusal text that the promise rejects with.
#pragma once

#include <string>
#include <string_view>

namespace shell {

struct PageApiOptions {
  // Sent with every command; the window serves no command without it.
  std::string token;
  // The window object of the page's own window; the test host has none.
  bool has_window = false;
};

std::string page_api_script(const PageApiOptions& options);

// The HTML with `script` placed as the first element of its head.
std::string inject_head_script(std::string_view html, std::string_view script);

}  // namespace shell

// What the window's page may do, as plain rules the GTK code applies: which commands are
// admitted, which requests count as the app's own page, where navigation may go.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

enum class Admission {
  ProgramCommand,   // one of the six commands: always to the command handler
  WindowOperation,  // a built-in window operation the page may call
  Refused,          // a built-in command outside the permission list
  Unknown,          // neither: the command handler answers that it does not know it
};

// Built-in commands are named "window.<operation>".
Admission admit_command(std::string_view name);
std::string refusal_text(std::string_view name);

// A command request of the window's scheme is served only with the page's token and, when
// the web view names an origin, from the app's own origin.
bool is_app_page_request(std::string_view method, std::string_view token_header, std::string_view expected_token,
                         std::optional<std::string_view> origin_header);

enum class Navigation {
  Load,          // the app's own origin, or a frame's inert document (about:, blob:, data:)
  OpenExternal,  // http(s): handed to the system browser, never loaded in the web view
  Drop,
};
Navigation decide_navigation(std::string_view uri);

// The address after the app's origin ("/index.html?x=1"), or nothing for another origin.
std::optional<std::string> app_target(std::string_view uri);

// $XDG_DATA_HOME/com.tavrin.desktop, else ~/.local/share/com.tavrin.desktop; nothing when
// neither can be found.
std::optional<std::filesystem::path> web_profile_dir();

}  // namespace shell

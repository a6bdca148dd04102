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

// How long to wait before reloading the page after the web process's `crashes`-th end
// within a minute: at once the first time, then doubling up to 30 s, so a page that crashes
// as it loads neither spins nor is given up on.
int crash_reload_delay_ms(int crashes);

// How WebKit is asked to paint, given the machine. Without a GPU (no DRM render node, or Mesa
// told to rasterise in software) WebKit's default still paints every layer through OpenGL,
// which is then Mesa's software rasteriser: Skia's own CPU painting draws the same pixels
// sooner (the first frame of the interface about a fifth sooner under Xvfb). A choice the
// environment already makes is kept.
struct WebPaintingEnv {
  bool cpu_rendering_set = false;        // WEBKIT_SKIA_ENABLE_CPU_RENDERING present
  bool compositing_disabled_set = false; // WEBKIT_DISABLE_COMPOSITING_MODE present
  bool software_gl_forced = false;       // LIBGL_ALWAYS_SOFTWARE set to other than "0"
  bool has_render_node = false;          // a /dev/dri/renderD* device
};
bool wants_cpu_painting(const WebPaintingEnv& env);
// Reads the environment and /dev/dri, and sets WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 when
// wanted. Call before any thread starts (it changes the environment the web process inherits).
void choose_web_painting();

}  // namespace shell

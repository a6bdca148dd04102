/*
 * Decides what the page may call, which requests count as its own, where it may navigate, how soon
 * it reloads after a crash and whether WebKit paints on the CPU. Nothing is remembered between
 * calls, and the answers depend on the arguments alone, except in choose_web_painting, which reads
 * the machine, lets wants_cpu_painting judge and sets an environment variable. Navigation asks
 * app_target first, so both share one reading of the origin.
 */
#include "shell/shell_policy.hpp"

#include "core/paths.hpp"
#include "core/text.hpp"
#include "shell/identity.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace shell {
namespace {

constexpr std::array<std::string_view, 6> kProgramCommands = {
    "get_initial_payload", "stat_pdf_meta", "read_pdf_bytes", "open_external_url", "read_live_ui_bundle",
    "dispatch_tool"};

// The window operations the page may call: the window object's six, the resize
// subscription's counterpart, and maximise/unmaximise, which the permission list admits too;
// then the close question's three: the page's unsaved texts, its answer to a close request,
// and what a reloaded page gets back.
constexpr std::array<std::string_view, 11> kWindowOperations = {
    "minimize",     "maximize",  "unmaximize",  "toggle_maximize", "close",        "start_dragging",
    "is_maximized", "set_title", "set_unsaved", "answer_close",    "take_recovery"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view name) {
  for (std::string_view item : list)
    if (item == name) return true;
  return false;
}

}  // namespace

// For example, window.close is a window operation, window.print is refused, and plain print is
// unknown.
Admission admit_command(std::string_view name) {
  if (one_of(kProgramCommands, name)) return Admission::ProgramCommand;
  constexpr std::string_view prefix = "window.";
  if (state::starts_with(name, prefix))
    return one_of(kWindowOperations, name.substr(prefix.size())) ? Admission::WindowOperation : Admission::Refused;
  return Admission::Unknown;
}

std::string refusal_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by the application's permissions";
}

bool is_app_page_request(std::string_view method, std::string_view token_header, std::string_view expected_token,
                         std::optional<std::string_view> origin_header) {
  // An empty expected token refuses everything; otherwise an empty header would match a token that
  // was never set.
  if (method != "POST" || expected_token.empty() || token_header != expected_token) return false;
  // A missing origin passes on the token alone; one that is present must equal kOrigin exactly.
  return !origin_header || *origin_header == kOrigin;
}

std::optional<std::string> app_target(std::string_view uri) {
  std::string_view origin = kOrigin;
  if (!state::starts_with(uri, origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (rest.empty()) return std::string("/");
  // "tavrin://localhost.evil" or "tavrin://localhost:81" is another origin.
  if (rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  // A query or fragment straight after the origin gets the root path in front: ?x=1 becomes /?x=1.
  return rest.front() == '/' ? std::string(rest) : "/" + std::string(rest);
}

Navigation decide_navigation(std::string_view uri) {
  if (app_target(uri)) return Navigation::Load;
  // A data: address can be very long, so only its head is lowered; the longest prefix compared
  // below has 24 characters.
  std::string lower = state::ascii_lower(uri.substr(0, 40));
  for (std::string_view inert : {"about:blank", "about:srcdoc", "blob:tavrin://localhost/", "data:"})
    if (state::starts_with(lower, inert)) return Navigation::Load;
  if (state::starts_with(lower, "http://") || state::starts_with(lower, "https://")) return Navigation::OpenExternal;
  return Navigation::Drop;
}

int crash_reload_delay_ms(int crashes) {
  if (crashes <= 1) return 0;
  int delay = 1000;
  // Two crashes give 1000 ms, three 2000, six 16000; seven reach 32000, cut to 30000 below.
  // Stopping at the cap also keeps large counts from overflowing delay.
  for (int i = 2; i < crashes && delay < 30000; ++i) delay *= 2;
  return std::min(delay, 30000);
}

bool wants_cpu_painting(const WebPaintingEnv& env) {
  if (env.cpu_rendering_set || env.compositing_disabled_set) return false;
  return env.software_gl_forced || !env.has_render_node;
}

void choose_web_painting() {
  WebPaintingEnv env;
  env.cpu_rendering_set = std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") != nullptr;
  env.compositing_disabled_set = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") != nullptr;
  const char* soft = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  env.software_gl_forced = soft && *soft && std::string_view(soft) != "0";
  std::error_code ec;
  // If /dev/dri cannot be opened, the loop body never runs and the machine counts as having no
  // render node.
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
    if (state::starts_with(it->path().filename().string(), "renderD")) env.has_render_node = true;
  if (wants_cpu_painting(env)) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace shell

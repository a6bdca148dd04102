// A web process that crashes (or is ended for its memory) leaves the window blank: the page
// is loaded again, and once it asks (take_recovery) it is told so, with the unsaved editor
// texts it last reported, which it puts back.
#include "shell/identity.hpp"
#include "shell/shell_gtk.hpp"
#include "shell/shell_policy.hpp"

#include <cstdio>
#include <string>

namespace shell {
namespace {

constexpr gint64 kCrashWindowUs = 60 * G_USEC_PER_SEC;

void load_page(ShellContext& ctx) {
  std::string start = std::string(kOrigin) + "/index.html";
  webkit_web_view_load_uri(ctx.view, start.c_str());
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& ctx = *static_cast<ShellContext*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !ctx.window) return;
  std::fprintf(stderr, "ostrivane: the page's process ended (%s); reloading the page\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed");
  // A close the dead page was to answer is settled without it.
  CloseStep step = ctx.close_guard.page_gone();
  act_on_close_step(ctx, step);
  if (step == CloseStep::Close) return;
  ctx.reloaded_after_crash = true;
  // The reloaded page opens what was open (the state file's PDF and folder), not what the
  // program was started on.
  ctx.st->initial_target.set(std::nullopt);
  ctx.st->ignored_target.set(std::nullopt);
  gint64 now = g_get_monotonic_time();
  while (!ctx.crash_times.empty() && now - ctx.crash_times.front() > kCrashWindowUs) ctx.crash_times.pop_front();
  ctx.crash_times.push_back(now);
  int delay = crash_reload_delay_ms(static_cast<int>(ctx.crash_times.size()));
  g_timeout_add(
      static_cast<guint>(delay),
      [](gpointer p) -> gboolean {
        auto* ctx = static_cast<ShellContext*>(p);
        if (ctx->window && ctx->view) load_page(*ctx);
        return G_SOURCE_REMOVE;
      },
      &ctx);
}

}  // namespace

void connect_web_process_watch(ShellContext& ctx) {
  g_signal_connect(ctx.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &ctx);
}

}  // namespace shell

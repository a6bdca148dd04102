// What the window's GTK pieces share. Included only by *_gtk.cpp files.
#pragma once

#include "app/command_queue.hpp"
#include "core/app_state.hpp"
#include "shell/close_guard.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {

class WindowHooks : public app::ShellHooks {
 public:
  explicit WindowHooks(struct ShellContext& ctx) : ctx_(ctx) {}
  std::string restart() override;

 private:
  struct ShellContext& ctx_;
};

struct ShellContext {
  state::SharedState st;
  std::vector<std::string> args;
  std::string token;  // known only to the page's injected script
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  int last_width = 0, last_height = 0;
  bool start_maximized = false;
  std::atomic<bool> restart_requested{false};
  bool maximized_at_restart = false;
  // Whether the window may close, and the unsaved texts the page last reported.
  CloseGuard close_guard;
  GtkWidget* close_dialog = nullptr;  // the shell's own close question, while it is open
  // The page was reloaded because its web process ended; told to the page once it asks.
  bool reloaded_after_crash = false;
  std::deque<gint64> crash_times;  // monotonic microseconds, the last minute's
  WindowHooks hooks{*this};
  std::unique_ptr<app::CommandQueue> queue;
};

// Registers the app's scheme on the context: the asset table and the page's commands.
void register_app_scheme(WebKitWebContext* web_context, ShellContext& ctx);

// A built-in window operation admitted for the page; answers JSON text.
std::string run_window_operation(ShellContext& ctx, const std::string& operation, const std::string& args_json);

// The close question: the window's delete-event goes through the close guard.
void connect_close_question(ShellContext& ctx);
// Carries out a step of the close guard (close, ask the page, ask natively, ...).
void act_on_close_step(ShellContext& ctx, CloseStep step);
// The page's side of it: its unsaved texts, its answer, and what a reloaded page gets back.
// Each answers JSON text; nullopt when `operation` is none of them.
std::optional<std::string> close_question_operation(ShellContext& ctx, const std::string& operation,
                                                    const state::Json& args);

// Reloads the page when its web process ends unexpectedly.
void connect_web_process_watch(ShellContext& ctx);

}  // namespace shell

// What the window's GTK pieces share. Included only by *_gtk.cpp files.
#pragma once

#include "app/command_queue.hpp"
#include "core/app_state.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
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
  std::atomic<bool> restart_requested{false};
  WindowHooks hooks{*this};
  std::unique_ptr<app::CommandQueue> queue;
};

// Registers the app's scheme on the context: the asset table and the page's commands.
void register_app_scheme(WebKitWebContext* web_context, ShellContext& ctx);

// A built-in window operation admitted for the page; answers JSON text.
std::string run_window_operation(ShellContext& ctx, const std::string& operation, const std::string& args_json);

}  // namespace shell

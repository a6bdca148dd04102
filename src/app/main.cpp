// The program: settles the data folder and start-up target, then runs the window.
#include "app/command_channel.hpp"
#include "app/startup.hpp"
#include "core/app_state.hpp"
#include "selftest/run.hpp"

#include <cstdio>
#include <string>
#include <vector>

#ifdef OSTRI_HAVE_SHELL
#include "shell/run_shell.hpp"
#include "shell/shell_policy.hpp"
#else
#include "platform/dialogs.hpp"
#endif

int main(int argc, char** argv) {
#ifdef OSTRI_HAVE_SHELL
  shell::choose_web_painting();  // before any thread: it sets what the web process inherits
#endif
  app::end_work_on_termination_signals();
  std::vector<std::string> args(argv + 1, argv + argc);
  app::StartupOptions opts = app::parse_command_line(args);
  if (opts.self_test) return selftest::run_self_test();

#ifdef OSTRI_HAVE_SHELL
  auto st = state::AppState::create(opts.data_dir, opts.initial_target, shell::window_dialogs());
  st->ignored_target.set(opts.ignored_target);
  return shell::run_shell(st, args);
#else
  [[maybe_unused]] auto st = state::AppState::create(opts.data_dir, opts.initial_target, platform::no_dialogs());
  std::fputs("ostrivane: this build has no window (GTK/WebKitGTK shell not built)\n", stderr);
  return 2;
#endif
}

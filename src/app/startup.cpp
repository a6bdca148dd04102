/*
 * Turns command-line words into start-up options, and builds the argument list for a restart. Both
 * loops consume the word after a data-folder flag, so it is never taken for a target or another
 * flag. The first valid target wins, and the first invalid one is remembered only when no valid
 * one turns up.
 */
#include "app/startup.hpp"

#include "core/paths.hpp"

namespace app {

bool is_valid_initial_target(const std::string& candidate) {
  state::fs::path p(candidate);
  if (state::is_dir(p)) return true;
  if (!state::is_file(p)) return false;
  std::string ext = state::ext_lower(p);
  return ext == ".pdf" || ext == ".tex";
}

StartupOptions parse_command_line(const std::vector<std::string>& args) {
  StartupOptions opts;
  opts.data_dir = state::default_data_dir();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--data-dir" || a == "--data_dir") {
      if (i + 1 < args.size()) opts.data_dir = args[++i];  // taken as written
      continue;
    }
    if (a == "--self-test") {
      opts.self_test = true;
      continue;
    }
    if (a == kMaximizedArgument) {
      opts.start_maximized = true;
      continue;
    }
    // A target whose name begins with a dash is skipped here too; it has to be given as ./-a.pdf.
    if (!a.empty() && a[0] == '-') continue;
    if (opts.initial_target) continue;
    if (is_valid_initial_target(a)) {
      opts.initial_target = state::canonical_path(a);
    } else if (!opts.ignored_target && !a.empty()) {
      std::error_code ec;
      state::fs::path absolute = state::fs::absolute(a, ec);
      opts.ignored_target = state::path_key(ec ? state::fs::path(a) : absolute);
    }
  }
  // With "gone.pdf notes.tex", where only the second exists, gone.pdf is recorded first and
  // cleared here.
  if (opts.initial_target) opts.ignored_target.reset();
  return opts;
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& args, bool maximized) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--data-dir" || a == "--data_dir") {
      out.push_back(a);
      // The folder that follows is the data folder, whatever it looks like.
      if (i + 1 < args.size()) out.push_back(args[++i]);
      continue;
    }
    if (a == kMaximizedArgument) continue;  // this restart says it anew
    // Targets are left behind: "--x a.pdf" restarts as "--x", plus kMaximizedArgument when
    // maximized is true.
    if (!a.empty() && a[0] == '-') out.push_back(a);
  }
  if (maximized) out.emplace_back(kMaximizedArgument);
  return out;
}

}  // namespace app

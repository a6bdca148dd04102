/*
 * Decides how a program is started, directly or through cmd.exe, and writes the matching Windows
 * command line. describe_cli_command records the route in `through_cmd`, and windows_command_line
 * chooses its quoting by that flag, because cmd.exe parses the line before the launcher does.
 */
#include "cli_providers/command.hpp"

#include "core/text.hpp"

namespace cli_providers {

bool is_batch_launcher(std::string_view program) {
  // Also keeps the subtraction below from wrapping around on short names.
  if (program.size() <= 3) return false;
  std::string tail = state::ascii_lower(program.substr(program.size() - 4));
  return tail == ".cmd" || tail == ".bat";
}

CliCommand describe_cli_command(std::string_view program, const std::vector<std::string>& args, Platform platform) {
  CliCommand command;
  if (platform == Platform::Windows && is_batch_launcher(program)) {
    command.program = "cmd.exe";
    command.args = {"/C", std::string(program)};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.through_cmd = true;
  } else {
    command.program = std::string(program);
    command.args = args;
  }
  return command;
}

std::string quote_windows_arg(std::string_view arg) {
  // Backslashes alone need no quoting: C:\a\b is returned unchanged.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each stands for itself doubled.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');  // before the closing quote
  out += '"';
  return out;
}

state::ErrorText cmd_piece_refusal(std::string_view piece) {
  // The explicit length 5 keeps the NUL in the set; a plain literal would end before it.
  if (piece.find_first_of(std::string_view("\"%\r\n\0", 5)) == std::string_view::npos) return std::nullopt;
  return "cannot be passed through cmd.exe: " + std::string(piece);
}

namespace {

// One piece of the command after /c, quoted for cmd.exe and for the program behind the
// launcher (which splits by the standard rules, so trailing backslashes are doubled).
state::Result<std::string> quote_for_cmd(std::string_view piece) {
  if (auto refused = cmd_piece_refusal(piece)) return state::Result<std::string>::fail(std::move(*refused));
  size_t trailing = 0;
  while (trailing < piece.size() && piece[piece.size() - 1 - trailing] == '\\') ++trailing;
  return state::Result<std::string>::ok("\"" + std::string(piece) + std::string(trailing, '\\') + "\"");
}

}  // namespace

state::Result<std::string> windows_command_line(const CliCommand& command) {
  if (!command.through_cmd) {
    std::string line = quote_windows_arg(command.program);
    for (const auto& a : command.args) line += " " + quote_windows_arg(a);
    return state::Result<std::string>::ok(std::move(line));
  }
  // args: "/C", launcher, launcher arguments...
  std::string inner;
  // Starts at 1 because the line below writes its own /c.
  for (size_t i = 1; i < command.args.size(); ++i) {
    auto quoted = quote_for_cmd(command.args[i]);
    if (!quoted) return quoted;
    if (!inner.empty()) inner += ' ';
    inner += *quoted;
  }
  // With /s cmd.exe removes just the outermost pair of quotes, so those around each piece survive;
  // /v:off keeps exclamation marks literal and /d skips AutoRun commands.
  return state::Result<std::string>::ok("cmd.exe /d /v:off /s /c \"" + inner + "\"");
}

platform::ProcessSpec build_cli_command(const std::string& exe, const std::vector<std::string>& args) {
  CliCommand command = describe_cli_command(exe, args);
  platform::ProcessSpec spec;
  spec.program = command.program;
  spec.args = std::move(command.args);
  return spec;
}

}  // namespace cli_providers

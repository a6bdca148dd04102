// How an agent executable is started: an argument array, no shell, no console window.
// The Windows rules (a .cmd/.bat launcher runs through cmd.exe, the quoting of a command
// line) are pure functions here so that they stay tested; on Linux a program runs directly.
#pragma once

#include "cli_providers/platform_kind.hpp"
#include "core/result.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli_providers {

// CREATE_NO_WINDOW: every child is created without a console window of its own.
inline constexpr uint32_t kCreateNoWindow = 0x08000000;

// What is started, before a working folder or streams are chosen.
struct CliCommand {
  std::string program;
  std::vector<std::string> args;
  uint32_t creation_flags = kCreateNoWindow;
  // The program is cmd.exe and `args` are "/C", the launcher, then the launcher's arguments.
  bool through_cmd = false;
};

// True when `program` is longer than 3 bytes and ends in ".cmd" or ".bat", ASCII case ignored.
bool is_batch_launcher(std::string_view program);

// The platform's rule: on Windows a launcher runs as cmd.exe /C launcher args...; any
// other program (and every program on Linux) runs directly with `args`.
CliCommand describe_cli_command(std::string_view program, const std::vector<std::string>& args,
                                Platform platform = kThisPlatform);

// One argument as the standard Windows command-line rules read it back (the rules of
// CommandLineToArgvW and the C run time): quoted when it is empty or holds a blank, a tab
// or a double quote; backslashes doubled only where a quote follows them.
std::string quote_windows_arg(std::string_view arg);

// Nothing when cmd.exe can be handed `piece` literally inside double quotes; otherwise (a
// double quote, a percent sign, a line break or a NUL) the refusal, naming the piece.
state::ErrorText cmd_piece_refusal(std::string_view piece);

// The Windows command line of a command. Through cmd.exe every piece is double-quoted
// inside `/d /v:off /s /c "..."`, where cmd.exe treats &|<>^() literally; a piece holding
// a double quote, a percent sign, a line break or a NUL cannot be passed literally and
// is refused with a text naming the piece.
state::Result<std::string> windows_command_line(const CliCommand& command);

// The ProcessSpec that runs `exe` with `args` on this platform (standard input closed
// unless the caller gives some). The caller picks the working folder, streams and limits.
platform::ProcessSpec build_cli_command(const std::string& exe, const std::vector<std::string>& args);

}  // namespace cli_providers

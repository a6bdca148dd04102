// The page's six commands: the only road from the page into the back end.
#pragma once

#include "app/byte_source.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app {

using state::Json;

struct CommandReply {
  enum class Kind { Value, Bytes, Failure };
  Kind kind = Kind::Value;
  Json value;                         // Kind::Value
  std::shared_ptr<ByteSource> bytes;  // Kind::Bytes: raw, never Base64, handed out in pieces
  std::string error;                  // Kind::Failure: the text the page's rejected call receives
  // Work that belongs to the command but need not hold up its answer (recording a PDF that
  // is being sent). Whoever serves the command runs it once the answer is on its way,
  // before the next command starts.
  std::function<void()> after_answer;

  static CommandReply of_value(Json v) { return {Kind::Value, std::move(v), {}, {}, {}}; }
  static CommandReply of_bytes(std::shared_ptr<ByteSource> b) { return {Kind::Bytes, nullptr, std::move(b), {}, {}}; }
  static CommandReply failure(std::string e) { return {Kind::Failure, nullptr, {}, std::move(e), {}}; }
};

// What the command channel needs from whoever hosts it (the window, the test host).
class ShellHooks {
 public:
  virtual ~ShellHooks() = default;
  // Starts a new instance and ends this one; comes back only with the reason it could not.
  virtual std::string restart() = 0;
};

// The argument object of a command posted as a request body: a blank body is {}; a body
// that is not JSON, or is nested too deep to be walked safely, is refused with the reason.
state::Result<Json> command_args_from_body(std::string_view body);

CommandReply handle_command(const state::SharedState& st, std::string_view command, const Json& args,
                            ShellHooks& shell);

// Before this process ends (a restart, the window closed, a termination signal): asks every
// chat turn to stop, stops every running compile's and agent's programs with their process
// groups, waits briefly for the compiles, then a few seconds for the turns to keep or put
// back what their agents changed.
void end_running_work();
// Call first thing in main: on SIGTERM, SIGINT or SIGHUP a thread of its own ends the
// running work, then the process ends of the signal.
void end_work_on_termination_signals();
// One more step for that thread before the process ends (the self-test removes its
// temporary folder); nullptr takes it away again.
void set_termination_cleanup(std::function<void()> cleanup);

// Starts /proc/self/exe again with `args` (all but the program's own name) and ends this
// process with code 0; returns the system's text when the new instance cannot start.
std::string restart_self(const std::vector<std::string>& args);
// Why a restart could not start a new instance right now (the executable is gone or has
// lost its run bit), or nothing; lets a window check before it closes itself for a restart.
std::optional<std::string> restart_blocker();

}  // namespace app

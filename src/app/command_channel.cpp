#include "app/command_channel.hpp"

#include "app/dispatcher.hpp"
#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "files/initial_payload.hpp"
#include "latex/compile_runner.hpp"
#include "platform/browser.hpp"
#include "platform/process.hpp"
#include "app/live_ui.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <mutex>
#include <thread>

namespace app {
namespace {

// The shell's own refusals: a name it does not know, a required text argument missing.
CommandReply declined(std::string_view command) {
  return CommandReply::failure("Command " + std::string(command) + " not found");
}

CommandReply bad_argument(std::string_view command, std::string_view key) {
  return CommandReply::failure("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                               "`: missing or not a string");
}

const std::string* required_text(const Json& args, std::string_view key) {
  const Json* v = state::json_get(args, key);
  return (v && v->is_string()) ? &v->get_ref<const std::string&>() : nullptr;
}

std::optional<state::fs::path> existing_pdf(const std::string& raw) {
  Json value(raw);
  auto path = state::normalize_raw_path(&value);
  if (!path || !state::is_file(*path)) return std::nullopt;
  return path;
}

CommandReply stat_pdf_meta(const std::string& raw) {
  auto path = existing_pdf(raw);
  if (!path) return CommandReply::failure("PDF not found");
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return CommandReply::failure(std::generic_category().message(errno));
  std::string name = path->filename().string();
  if (!state::is_valid_utf8(name)) name = "document.pdf";
  return CommandReply::of_value(
      Json{{"mtime", state::timespec_f64(st.st_mtim)}, {"name", name}, {"size", static_cast<uint64_t>(st.st_size)}});
}

// The optional keys of read_pdf_bytes: a slice (`offset`, `length`) and the version the
// page knows (`size`, `mtime`). Absent is fine; present with another type is refused.
std::optional<std::string> read_slice(const Json& args, app::FileSlice& slice) {
  auto whole = [&](std::string_view key, std::optional<std::uint64_t>& out) {
    const Json* v = state::json_get(args, key);
    if (!v || v->is_null()) return true;
    if (v->is_number_unsigned()) out = v->get<std::uint64_t>();
    else if (v->is_number_integer() && v->get<std::int64_t>() >= 0) out = static_cast<std::uint64_t>(v->get<std::int64_t>());
    else return false;
    return true;
  };
  std::optional<std::uint64_t> offset;
  if (!whole("offset", offset)) return "offset";
  slice.offset = offset.value_or(0);
  if (!whole("length", slice.length)) return "length";
  if (!whole("size", slice.expect_size)) return "size";
  const Json* mtime = state::json_get(args, "mtime");
  if (mtime && !mtime->is_null()) {
    if (!mtime->is_number()) return "mtime";
    slice.expect_mtime = mtime->get<double>();
  }
  return std::nullopt;
}

CommandReply read_pdf_bytes(const state::SharedState& st, const std::string& raw, const Json& args) {
  FileSlice slice;
  if (auto bad = read_slice(args, slice))
    return CommandReply::failure("invalid args `" + *bad + "` for command `read_pdf_bytes`: not a number of the right kind");
  auto path = existing_pdf(raw);
  if (!path) return CommandReply::failure("PDF not found");
  // The file goes out as it is read: its first piece is in hand, so it can be read; the
  // rest follows as the receiver takes it. The state file's write waits for the answer to
  // be under way: it flushes to the disk, which the first byte need not wait for.
  auto source = open_file_source(*path, slice);
  if (!source) return CommandReply::failure(source.error());
  CommandReply reply = CommandReply::of_bytes(std::move(*source));
  // A slice is one of many pieces the reader asks for while the whole file streams; the
  // whole read records the PDF, once.
  bool sliced = slice.offset > 0 || slice.length.has_value();
  if (!sliced) reply.after_answer = [st, pdf = *path] { st->record_pdf(pdf); };
  return reply;
}

CommandReply open_external_url(const std::string& raw) {
  std::string url = state::trim_unicode(raw);
  if (!state::starts_with(url, "https://") && !state::starts_with(url, "http://"))
    return CommandReply::failure("Unsupported URL scheme");
  if (auto err = platform::open_default_browser(url)) return CommandReply::failure(*err);
  return CommandReply::of_value(nullptr);
}

}  // namespace

state::Result<Json> command_args_from_body(std::string_view body) {
  if (state::is_blank(body)) return state::Result<Json>::ok(Json::object());
  auto parsed = state::parse_json_checked(body);
  if (!parsed) return state::Result<Json>::fail("request body is " + parsed.error());
  return parsed;
}

CommandReply handle_command(const state::SharedState& st, std::string_view command, const Json& args,
                            ShellHooks& shell) {
  if (command == "get_initial_payload") return CommandReply::of_value(files::build_initial_payload(*st));
  if (command == "read_live_ui_bundle") return CommandReply::of_value(app::read_live_ui_bundle());
  if (command == "stat_pdf_meta" || command == "read_pdf_bytes") {
    const std::string* path = required_text(args, "path");
    if (!path) return bad_argument(command, "path");
    return command == "stat_pdf_meta" ? stat_pdf_meta(*path) : read_pdf_bytes(st, *path, args);
  }
  if (command == "open_external_url") {
    const std::string* url = required_text(args, "url");
    if (!url) return bad_argument(command, "url");
    return open_external_url(*url);
  }
  if (command == "dispatch_tool") {
    const std::string* name = required_text(args, "name");
    if (!name) return bad_argument(command, "name");
    const Json* given = state::json_get(args, "arguments");
    Json tool_args = (!given || given->is_null()) ? Json::object() : *given;
    // The restart is never answered: either this process ends, or the call fails with why.
    if (*name == "restart_app") return CommandReply::failure(shell.restart());
    return CommandReply::of_value(dispatch_tool_inner(st, *name, tool_args));
  }
  return declined(command);
}

namespace {

state::Result<state::fs::path> own_executable() {
  std::error_code ec;
  state::fs::path exe = state::fs::read_symlink("/proc/self/exe", ec);
  if (ec) return state::Result<state::fs::path>::fail(ec.message());
  if (::access(exe.c_str(), X_OK) != 0) return state::Result<state::fs::path>::fail(std::generic_category().message(errno));
  return state::Result<state::fs::path>::ok(exe);
}

}  // namespace

void end_running_work() { latex::stop_running_compiles(); }

namespace {

int termination_pipe[2] = {-1, -1};

std::mutex termination_cleanup_lock;
std::function<void()> termination_cleanup;

// Only what is safe in a signal handler: the watcher thread does the rest.
void on_termination_signal(int sig) {
  unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(termination_pipe[1], &byte, 1);
}

}  // namespace

void end_work_on_termination_signals() {
  // A handler, not a blocked mask: a mask would be inherited by every child (the web view's
  // processes among them), a handler is reset in each child that starts another program.
  if (::pipe2(termination_pipe, O_CLOEXEC) != 0) return;
  std::thread([] {
    unsigned char byte = 0;
    while (::read(termination_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    int sig = byte;
    end_running_work();
    {
      std::lock_guard lock(termination_cleanup_lock);
      if (termination_cleanup) termination_cleanup();
    }
    std::fflush(nullptr);
    // Ends as the signal would have ended it.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    ::_exit(128 + sig);
  }).detach();
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // SIGHUP too: a closed terminal or session must end the runs as a SIGTERM does.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

void set_termination_cleanup(std::function<void()> cleanup) {
  std::lock_guard lock(termination_cleanup_lock);
  termination_cleanup = std::move(cleanup);
}

std::optional<std::string> restart_blocker() {
  auto exe = own_executable();
  if (!exe) return exe.error();
  return std::nullopt;
}

std::string restart_self(const std::vector<std::string>& args) {
  auto found = own_executable();
  if (!found) return found.error();
  const state::fs::path& exe = *found;
  if (auto err = platform::spawn_detached(exe, args)) return *err;
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace app

// Shared helpers of the C++ suites: temporary folders, files, and the test host.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"
#include "platform/dialogs.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;
using state::Json;

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// Sets (value) or unsets (nullopt) environment variables for one scope, then puts back
// what was there.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& changes);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Writes a file (parents created) and returns its path.
fs::path write_file(const fs::path& path, std::string_view bytes);
std::string read_file(const fs::path& path);
// Sets the modification time of the entry itself (a link is not followed), whole seconds.
void touch_at(const fs::path& path, time_t unix_seconds);
// True once the process is gone or a zombie waiting for its new parent (waits up to about
// three seconds).
bool process_ended(int pid);
// The process runs at this moment (it exists and is no zombie).
bool process_alive_now(int pid);
// A loopback port that was free a moment ago and has nothing listening on it.
int closed_loopback_port();
// Writes a script (parents created), makes it executable and returns its path.
fs::path write_executable(const fs::path& path, std::string_view script);

// Runs `body` in a child process where `unreadable` (an existing file) may be written but not
// read. A root process reads anything, so there the child first becomes the user nobody,
// who is given everything below `folders`. Gives body's result, -1 when the child did not
// exit by itself.
int with_unreadable_file(const fs::path& unreadable, const std::vector<fs::path>& folders,
                         const std::function<int()>& body);

// A state on a data folder of its own, with dialogs that always cancel unless given.
state::SharedState make_state(const fs::path& data_dir, std::optional<fs::path> target = std::nullopt,
                              std::shared_ptr<platform::Dialogs> dialogs = nullptr);

// dispatch_tool_inner with a JSON argument value.
Json call_tool(const state::SharedState& st, std::string_view name, const Json& args = Json::object());

// Runs build/ostrivane-host --batch on the data folder with the given request lines and
// gives back one parsed answer per line. `extra_args` go after --batch.
struct HostRun {
  std::vector<Json> answers;
  int exit_code = -1;
  std::string stdout_text;
  std::string stderr_text;
};
HostRun run_host_batch(const fs::path& data_dir, const std::vector<Json>& requests,
                       const std::vector<std::string>& extra_args = {},
                       const std::map<std::string, std::optional<std::string>>& env = {});
// build/ostrivane-host --data-dir DIR --port 0 running in the background, with the
// environment of the moment it was started. Killed with the object unless it has ended.
class HostServer {
 public:
  explicit HostServer(const fs::path& data_dir, const std::vector<std::string>& extra_args = {});
  ~HostServer();
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;
  int port() const { return port_; }  // 0 when the host never said where it listens
  // Waits for the host to end; its exit code (128 + the signal when a signal ended it), or
  // -1 when it had not ended in time.
  int wait_exit(std::chrono::milliseconds limit);
  void send_signal(int sig);

 private:
  int pid_ = -1;
  int port_ = 0;
  bool reaped_ = false;
  int exit_code_ = -1;
};

// The processes (other than zombies) whose working folder is `folder`: the TeX programs of
// a compile of that project, for instance.
std::vector<int> processes_working_in(const fs::path& folder);
// Waits up to `limit` for some process to work in `folder`; false when none came.
bool wait_for_process_in(const fs::path& folder, std::chrono::milliseconds limit);
// Waits up to `limit` for a process working in `folder` to hold `file` open (a TeX program
// that has read as far as that file, and is still in it); false when none did.
bool wait_for_file_held_open(const fs::path& folder, const fs::path& file, std::chrono::milliseconds limit);

// One request line {"cmd": command, "args": args}.
Json request(std::string_view command, Json args = Json::object());
// One dispatch_tool request line.
Json tool_request(std::string_view name, Json arguments = Json::object());

}  // namespace testing_support

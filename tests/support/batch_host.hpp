// The test host in batch mode as a live child: the test sends one request line at a time,
// reads each answer as it comes, and may kill the host at any moment.
#pragma once

#include "core/json.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testing_support {

class BatchHost {
 public:
  // Starts build/ostrivane-host --data-dir DIR --batch with the test's environment plus
  // `env` (a nullopt value unsets the variable); its standard error goes to `stderr_file`
  // when one is named, else to the test's.
  explicit BatchHost(const std::filesystem::path& data_dir,
                     const std::map<std::string, std::optional<std::string>>& env = {},
                     const std::optional<std::filesystem::path>& stderr_file = std::nullopt);
  ~BatchHost();
  BatchHost(const BatchHost&) = delete;
  BatchHost& operator=(const BatchHost&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // Sends one request line; false once the host no longer reads.
  bool send(const state::Json& request);
  // The next answer line, or nothing when the host ended (or said nothing within `limit`).
  std::optional<state::Json> receive(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // send + receive.
  std::optional<state::Json> call(const state::Json& request);
  // Closes the host's standard input and waits for it to end; its exit code, 128 + the
  // signal when one ended it, or -1 when it had not ended in time (it is then killed).
  int finish(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits for the host to end by itself (its standard input stays open): its exit code as
  // finish() gives it, or -1 when it had not ended in time.
  int wait_exit(std::chrono::milliseconds limit) { return wait_reaped(limit); }
  // SIGKILL now, then reaps the process. Answers it had written before stay readable.
  void kill_and_reap();

 private:
  int wait_reaped(std::chrono::milliseconds limit);

  int pid_ = -1;
  int in_ = -1;   // the host's standard input
  int out_ = -1;  // the host's standard output
  bool reaped_ = false;
  int exit_code_ = -1;
  std::string pending_;  // answer bytes read past the last full line
};

}  // namespace testing_support

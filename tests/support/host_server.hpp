// build/ostrivane-host --port 0 on a data folder of its own, for tests that talk HTTP to it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

class HostServer {
 public:
  // Starts the host and waits for its "listening on" line; env entries are laid over ours.
  explicit HostServer(const std::filesystem::path& data_dir, const std::map<std::string, std::string>& env = {});
  ~HostServer();
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  int port() const { return port_; }

 private:
  int pid_ = -1;
  int port_ = -1;
};

}  // namespace testing_support

/*
 * Runs the host as a child process on a port the system picks. The constructor merges the
 * environment, spawns the host with its standard output on a pipe, and returns once the first line
 * has told the port; a failure on the way throws. The destructor asks the host to end and waits
 * for it.
 */
#include "host_server.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testing_support {

HostServer::HostServer(const std::filesystem::path& data_dir, const std::map<std::string, std::string>& env) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    size_t eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_lines;
  for (const auto& [k, v] : merged) env_lines.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers reach into env_lines, so they are taken only once that vector has stopped
  // growing.
  for (auto& l : env_lines) envp.push_back(l.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {OSTRI_HOST_PATH, "--data-dir", data_dir.string(), "--port", "0"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    // posix_spawn returns its error number, so the text comes from rc and not from errno.
    throw std::runtime_error(std::string("cannot start the host: ") + std::strerror(rc));
  }
  // With our write end closed, a host that dies early ends the loop below, and the prefix test
  // then refuses the short line.
  std::string line;
  char ch;
  while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  ::close(out[0]);  // the host writes nothing more to standard output in this mode
  size_t colon = line.rfind(':');
  if (line.rfind("listening on http://127.0.0.1:", 0) != 0 || colon == std::string::npos)
    throw std::runtime_error("host did not listen: " + line);
  port_ = std::stoi(line.substr(colon + 1));
}

HostServer::~HostServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace testing_support

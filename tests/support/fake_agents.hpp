// The one fake agent program (tests/fakes/fake-agent) installed as real copies named
// codex, claude, gemini, agy and custom-agent, with its scenarios and its logs. Real
// copies, not links: the finders answer a link by its target's name.
#pragma once

#include "test_support.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class FakeAgents {
 public:
  // Sets FAKE_AGENT_DIR for the object's lifetime.
  FakeAgents();

  fs::path bin() const { return dir_ / "bin"; }
  // bin/<name>, a copy of the fake.
  fs::path program(std::string_view name) const { return bin() / std::string(name); }
  // AI settings naming the fakes as every agent engine, `provider` chosen, the command
  // template `custom_args` after the fake's path.
  Json settings(const std::string& provider, const std::string& custom_args) const {
    return Json{{"provider", provider},
                {"claudeCliPath", program("claude").string()},
                {"codexCliPath", program("codex").string()},
                {"geminiCliPath", program("gemini").string()},
                {"agyPath", program("agy").string()},
                {"customCliCmd", program("custom-agent").string() + " " + custom_args}};
  }
  // The scenario of every run of `name` (run 0) or of run `run` alone.
  void scenario(std::string_view name, std::string_view text, int run = 0) const;
  // A file beside the logs (for `cat FILE` lines); its path.
  fs::path fixture(std::string_view file_name, std::string_view bytes) const;

  int runs(std::string_view name) const;
  std::vector<std::string> argv(std::string_view name, int run = 1) const;
  std::string cwd(std::string_view name, int run = 1) const;
  std::optional<std::string> stdin_text(std::string_view name, int run = 1) const;
  std::optional<int> pid(std::string_view name, int run = 1) const;
  std::optional<int> grandchild_pid(std::string_view name, int run = 1) const;

 private:
  fs::path log(std::string_view name, int run, std::string_view what) const;
  std::optional<int> logged_number(std::string_view name, int run, std::string_view what) const;
  TempDir dir_;
  ScopedEnv env_;
};

// A recording of a real agent command line's output (tests/fixtures/agents, made by
// tests/agents/record_fixtures.mjs): its path, and its lines.
fs::path agent_recording(std::string_view file_name);
std::vector<std::string> agent_recording_lines(std::string_view file_name);

// The fake x-terminal-emulator (tests/fakes) appends one entry per console it was asked to
// open; each entry is that call's argument list. Waits until `at_least` entries are there
// (at most about three seconds; consoles are started without waiting).
std::vector<std::vector<std::string>> terminal_log_entries(const fs::path& log, size_t at_least = 0);

}  // namespace testing_support

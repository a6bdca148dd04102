#include "fake_agents.hpp"

#include "core/text.hpp"

#include <chrono>
#include <thread>

namespace testing_support {

// dir_ is declared before env_, so the folder exists when its path goes into the environment, and
// the variable is restored before the folder is removed.
FakeAgents::FakeAgents() : env_({{"FAKE_AGENT_DIR", dir_.path().string()}}) {
  fs::create_directories(bin());
  const fs::path fake = fs::path(OSTRI_SOURCE_DIR) / "tests" / "fakes" / "fake-agent";
  for (const char* name : {"codex", "claude", "gemini", "agy", "custom-agent"}) {
    fs::copy_file(fake, program(name), fs::copy_options::overwrite_existing);
    fs::permissions(program(name), fs::perms::owner_all);
  }
}

void FakeAgents::scenario(std::string_view name, std::string_view text, int run) const {
  // Run 2 of codex gets codex.scenario.2, while run 0 gives plain codex.scenario.
  std::string file = std::string(name) + ".scenario" + (run > 0 ? "." + std::to_string(run) : "");
  write_file(dir_ / file, text);
}

fs::path FakeAgents::fixture(std::string_view file_name, std::string_view bytes) const {
  return write_file(dir_ / "fixtures" / std::string(file_name), bytes);
}

int FakeAgents::runs(std::string_view name) const {
  std::string count = read_file(dir_ / (std::string(name) + ".count"));
  // A program that has not run has no count file, which read_file returns as empty text.
  return count.empty() ? 0 : std::stoi(count);
}

fs::path FakeAgents::log(std::string_view name, int run, std::string_view what) const {
  return dir_ / (std::string(name) + "." + std::to_string(run) + "." + std::string(what));
}

std::vector<std::string> FakeAgents::argv(std::string_view name, int run) const {
  std::string raw = read_file(log(name, run, "argv"));
  std::vector<std::string> out;
  // A NUL ends each argument, so a, NUL, NUL, b, NUL gives "a", "" and "b"; bytes after the last
  // NUL are dropped.
  for (size_t start = 0, nul; (nul = raw.find('\0', start)) != std::string::npos; start = nul + 1)
    out.push_back(raw.substr(start, nul - start));
  return out;
}

std::string FakeAgents::cwd(std::string_view name, int run) const {
  std::string text = read_file(log(name, run, "cwd"));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::optional<std::string> FakeAgents::stdin_text(std::string_view name, int run) const {
  fs::path p = log(name, run, "stdin");
  // Tells a missing log from an empty one, which read_file alone would not.
  if (!fs::exists(p)) return std::nullopt;
  return read_file(p);
}

std::optional<int> FakeAgents::logged_number(std::string_view name, int run, std::string_view what) const {
  std::string text = read_file(log(name, run, what));
  if (text.empty()) return std::nullopt;
  return std::stoi(text);
}

std::optional<int> FakeAgents::pid(std::string_view name, int run) const { return logged_number(name, run, "pid"); }

std::optional<int> FakeAgents::grandchild_pid(std::string_view name, int run) const {
  return logged_number(name, run, "grandchild");
}

std::vector<std::vector<std::string>> terminal_log_entries(const fs::path& log, size_t at_least) {
  std::vector<std::vector<std::string>> out;
  for (int i = 0; i < 300; ++i) {
    // Each round reads the whole log again, so earlier entries must go or they would be counted
    // twice. After 300 rounds of 10 ms the caller gets whatever is there, even if fewer than
    // at_least.
    out.clear();
    const std::string text = read_file(log);
    for (std::string_view rest = text; !rest.empty();) {
      size_t end = rest.find('\n');
      std::string_view one = rest.substr(0, end);
      std::vector<std::string> args;
      for (size_t s = 0, nul; (nul = one.find('\0', s)) != std::string_view::npos; s = nul + 1)
        args.emplace_back(one.substr(s, nul - s));
      out.push_back(std::move(args));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    if (out.size() >= at_least) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return out;
}

fs::path agent_recording(std::string_view file_name) {
  return fs::path(OSTRI_SOURCE_DIR) / "tests" / "fixtures" / "agents" / std::string(file_name);
}

std::vector<std::string> agent_recording_lines(std::string_view file_name) {
  const std::string text = read_file(agent_recording(file_name));
  std::vector<std::string> lines;
  for (std::string_view line : state::split_lines(text)) lines.emplace_back(line);
  return lines;
}

}  // namespace testing_support

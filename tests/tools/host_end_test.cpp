// Nothing of a run outlives the program: the test host ended by SIGHUP (handled as SIGTERM)
// or killed outright by SIGKILL while a compile loops in TeX, or while an agent of our own
// and a grandchild it left in a session of its own wait, leaves no process of that run
// alive three seconds later.
#include "batch_host.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const fs::path kStrayAgent = fs::path(OSTRI_SOURCE_DIR) / "tests" / "fakes" / "stray-agent";

int recorded(const fs::path& file) {
  for (int i = 0; i < 3000; ++i) {
    std::string text = read_file(file);
    if (!text.empty()) return std::stoi(text);
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// The pids of `pids` still alive after up to `limit`.
std::vector<int> survivors(const std::vector<int>& pids, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  std::vector<int> left;
  do {
    left.clear();
    for (int pid : pids)
      if (process_alive_now(pid)) left.push_back(pid);
    if (left.empty()) break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < until);
  return left;
}

}  // namespace

TEST(HostEnd, NothingOfARunOutlivesTheHostEndedBySighupOrKilled) {
  struct Case {
    const char* name;
    int signal;
    bool agent;  // else a compile
  } cases[] = {
      {"SIGHUP during a compile", SIGHUP, false},
      {"SIGKILL during a compile", SIGKILL, false},
      {"SIGHUP during an agent turn", SIGHUP, true},
      {"SIGKILL during an agent turn", SIGKILL, true},
  };
  for (const auto& c : cases) {
    TempDir data, work, records;
    fs::path project = state::canonical_path(work.path()) / "proj";
    write_file(project / "main.tex", "\\documentclass{article}\n\\begin{document}\n\\def\\a{\\a}\\a\n\\end{document}\n");
    write_file(project / "main.pdf", "");
    ASSERT_FALSE(state::save_json_atomic(
        data / "ai_config.json",
        Json{{"provider", "custom_cli"}, {"customCliCmd", kStrayAgent.string() + " stay {prompt_file}"}}));
    BatchHost host(data.path(), {{"STRAY_AGENT_DIR", records.path().string()}});
    ASSERT_TRUE(host.started()) << c.name;

    std::vector<int> run;
    if (c.agent) {
      auto sent = host.call(tool_request("send_ai_chat", Json{{"message", "Hello"}, {"path", project.string()}}));
      ASSERT_TRUE(sent) << c.name;
      ASSERT_EQ((*sent)["ok"]["structuredContent"]["started"], true) << sent->dump();
      run = {recorded(records / "agent.pid"), recorded(records / "stay.pid")};
      ASSERT_GT(run[0], 0) << c.name;
      ASSERT_GT(run[1], 0) << c.name;
    } else {
      // The compile's answer never comes: TeX loops until the host ends.
      ASSERT_TRUE(host.send(tool_request("compile_latex", Json{{"path", (project / "main.pdf").string()}, {"engine", "pdflatex"}})));
      ASSERT_TRUE(wait_for_file_held_open(project, project / "main.tex", 60s)) << c.name;
    }
    for (int pid : processes_working_in(project)) run.push_back(pid);

    if (c.signal == SIGKILL) {
      host.kill_and_reap();
    } else {
      ASSERT_EQ(::kill(host.pid(), c.signal), 0);
      EXPECT_EQ(host.wait_exit(30s), 128 + c.signal) << c.name << ": it ends as the signal would end it";
    }
    EXPECT_EQ(survivors(run, 3s), std::vector<int>{}) << c.name;
    EXPECT_EQ(processes_working_in(project), std::vector<int>{}) << c.name;
  }
}

// The host ended while an agent turn has already changed main.tex and its agent keeps
// running: the turn settles before the process goes, the author's text in a before_ai
// snapshot (direct mode) or written back (propose mode).
TEST(HostEnd, AnAgentTurnEndedWithTheHostKeepsOrPutsBackWhatItsAgentChanged) {
  struct Case {
    const char* name;
    int signal;
    const char* apply_mode;
  } cases[] = {
      {"SIGTERM, direct", SIGTERM, "direct"},
      {"SIGHUP, direct", SIGHUP, "direct"},
      {"SIGTERM, propose", SIGTERM, "propose"},
  };
  const std::string original = "\\documentclass{article}\n\\begin{document}\nAuthor's text.\n\\end{document}\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data, work, tools;
    fs::path project = state::canonical_path(work.path()) / "proj";
    write_file(project / "main.tex", original);
    write_file(project / "main.pdf", "%PDF-1.4\n%%EOF\n");
    fs::path agent = write_executable(tools / "edit-agent",
                                      "#!/bin/sh\nprintf 'AGENT REWRITE\\n' > main.tex\necho edited\nexec sleep 60\n");
    ASSERT_FALSE(state::save_json_atomic(data / "ai_config.json",
                                         Json{{"provider", "custom_cli"},
                                              {"customCliCmd", agent.string() + " {prompt_file}"},
                                              {"applyMode", c.apply_mode}}));
    BatchHost host(data.path());
    ASSERT_TRUE(host.started());
    auto sent = host.call(tool_request("send_ai_chat", Json{{"message", "Rewrite"}, {"path", (project / "main.pdf").string()}}));
    ASSERT_TRUE(sent);
    for (int i = 0; i < 500 && read_file(project / "main.tex") == original; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(read_file(project / "main.tex"), "AGENT REWRITE\n");
    ASSERT_EQ(::kill(host.pid(), c.signal), 0);
    EXPECT_EQ(host.wait_exit(30s), 128 + c.signal);

    std::vector<std::string> kept;
    const Json store = state::load_json_dict(data / "snapshots.json");
    for (const Json& snap : store.value(state::path_key(project / "main.pdf"), Json::array()))
      if (snap["reason"] == "before_ai" && snap["relPath"] == "main.tex")
        kept.push_back(read_file(data / "snapshots" / (snap["id"].get<std::string>() + ".txt")));
    if (std::string(c.apply_mode) == "direct") {
      EXPECT_EQ(read_file(project / "main.tex"), "AGENT REWRITE\n");
      EXPECT_EQ(kept, std::vector<std::string>{original});
    } else {
      EXPECT_EQ(read_file(project / "main.tex"), original);
      EXPECT_EQ(kept, std::vector<std::string>{"AGENT REWRITE\n"});
    }
  }
}

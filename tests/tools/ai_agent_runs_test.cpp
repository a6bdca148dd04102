// Whole chat turns on agents of our own that misbehave the way real agents' tool commands
// can: a grandchild in a session of its own that writes into the project after a stop, one
// that holds the agent's output open after the agent exited, and a line of output that is
// not valid UTF-8 before the reply's edit block.
#include "ai_turn_test_util.hpp"
#include "cli_providers/agent_run.hpp"
#include "fake_agents.hpp"

using namespace turn_test;
using testing_support::call_tool;
using testing_support::FakeAgents;
using testing_support::read_file;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

const fs::path kStrayAgent = fs::path(OSTRI_SOURCE_DIR) / "tests" / "fakes" / "stray-agent";

struct AgentRuns : ::testing::Test, CompiledProject {
  TempDir records, home;
  testing_support::ScopedEnv env{{{"HOME", home.path().string()}, {"STRAY_AGENT_DIR", records.path().string()}}};

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(build()); }
  void use_template(const std::string& command) {
    ASSERT_FALSE(state::save_json_atomic(data / "ai_config.json", Json{{"provider", "custom_cli"}, {"customCliCmd", command}}));
  }
  std::string send(const std::string& message) {
    Json r = call_tool(st, "send_ai_chat", Json{{"message", message}, {"path", pdf.string()}})["structuredContent"];
    EXPECT_EQ(r["started"], true) << r.dump();
    return r["threadId"];
  }
  // The pid that the stray agent's process `name` recorded, once it has.
  int recorded(const std::string& name) {
    for (int i = 0; i < 1000; ++i) {
      std::string text = read_file(records / (name + ".pid"));
      if (!text.empty()) return std::stoi(text);
      std::this_thread::sleep_for(10ms);
    }
    return 0;
  }
};

}  // namespace

TEST_F(AgentRuns, AfterAStopNothingOfTheRunLivesOnOrWritesIntoTheProject) {
  use_template(kStrayAgent.string() + " late-write {prompt_file}");
  std::string id = send("Fix the proof");
  int agent = recorded("agent"), late = recorded("late");
  ASSERT_GT(agent, 0);
  ASSERT_GT(late, 0);

  auto stop_at = Clock::now();
  call_tool(st, "cancel_standalone_ai", Json{{"threadId", id}});
  Json job = wait_for_job_end(st, id, 10s);
  auto took = Clock::now() - stop_at;
  EXPECT_EQ(job["status"], "error");
  EXPECT_EQ(job["error"], std::string(cli_providers::kStoppedText));
  EXPECT_LT(took, 1s) << "the job ended " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms after the stop";
  // Its end means its end: the grandchild that ignores SIGTERM is gone with the rest.
  EXPECT_FALSE(testing_support::process_alive_now(agent));
  EXPECT_FALSE(testing_support::process_alive_now(late)) << "a process of the stopped run is still alive";
  std::this_thread::sleep_for(1500ms);  // past the moment the grandchild meant to write
  EXPECT_EQ(read_file(tex), kMainTex) << "written into the project after the job ended";
}

TEST_F(AgentRuns, AGrandchildHoldingTheOutputEndsWithTheAgentAndTheTurnFinishes) {
  use_template(kStrayAgent.string() + " holds-output {prompt_file}");
  auto sent_at = Clock::now();
  std::string id = send("What does Lemma 2 say?");
  Json job = wait_for_job_end(st, id, 20s);
  auto took = Clock::now() - sent_at;
  EXPECT_EQ(job["status"], "done") << job.dump(1);
  EXPECT_EQ(job["replyText"], "Done.");
  EXPECT_LT(took, 10s) << "the leftover held the turn";
  int holder = recorded("holder");
  ASSERT_GT(holder, 0);
  EXPECT_FALSE(testing_support::process_alive_now(holder)) << "the turn finished while a process of its run lived";
}

TEST_F(AgentRuns, ALineThatIsNotUtf8IsRepairedAndTheReplyAndItsEditStillArrive) {
  FakeAgents agents;
  auto output = agents.fixture("reply", "I changed the greeting.\n"
                                        "Output of a tool: \xff\xfe caf\xe9\n"
                                        "<<<FILE: main.tex>>>\n<<<SEARCH>>>\nHello world.\n<<<REPLACE>>>\nHello there.\n<<<END>>>\n"
                                        "Done.\n");
  agents.scenario("custom-agent", "cat " + output.string());
  use_template(agents.program("custom-agent").string() + " --file {prompt_file}");
  Json job = wait_for_job_end(st, send("Fix the greeting"));
  ASSERT_EQ(job["status"], "done") << job.dump(1);
  EXPECT_EQ(job["changedFiles"], Json::array({"main.tex"}));
  EXPECT_NE(read_file(tex).find("Hello there."), std::string::npos) << read_file(tex);
  std::string reply = job["replyText"];
  EXPECT_NE(reply.find("Output of a tool: \uFFFD\uFFFD caf\uFFFD"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Done."), std::string::npos) << reply;
}

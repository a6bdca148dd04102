// The common agent run through the fake agent: the streams, the stop flag, the exit rules
// and the plain-text runners (Gemini CLI, the custom command template).
#include "cli_providers/agent_run.hpp"
#include "cli_providers/command.hpp"
#include "cli_providers/gemini_cli.hpp"
#include "fake_agents.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <thread>

using namespace testing_support;
using namespace std::chrono_literals;
namespace cp = cli_providers;

namespace {

// A receiver that gets the whole reply so far with every report and keeps each pair, so tests can
// check order and content.
struct Progress {
  std::vector<std::pair<std::string, std::string>> calls;
  // The callback holds a pointer to this object, so the Progress must outlive the run it is passed
  // to.
  cp::ProgressCallback callback() {
    return [this](const std::string& stage, const std::string& partial) { calls.emplace_back(stage, partial); };
  }
};

class AgentRun : public ::testing::Test {
 protected:
  FakeAgents agents;
  TempDir work;
  // In order: the first stage reported, the prefix put before a start error, and the prefix put
  // before an exit code. The trailing spaces belong to the messages.
  cp::RunnerTexts texts{"Running Fake...", "Failed starting Fake: ", "Fake exited with code "};

  // Runs the fake agent once by the given scenario, one instruction a line. Without input the
  // agent gets no prompt, and without a Progress the run gets a null callback, which it must
  // accept.
  state::Result<state::SharedText> plain(std::string_view scenario, std::optional<std::string> input = std::nullopt,
                                         cp::CancelFlag cancel = state::new_cancel_flag(),
                                         Progress* progress = nullptr) {
    // Replaces the agent's scenario, so a test may call this repeatedly; the runs are counted and
    // can be looked up by number.
    agents.scenario("custom-agent", scenario);
    platform::ProcessSpec spec = cp::build_cli_command(agents.program("custom-agent").string(), {"run"});
    spec.cwd = work.path();
    return cp::run_plain_text_agent(spec, std::move(input), texts, cancel, progress ? progress->callback() : nullptr);
  }
};

}  // namespace

TEST_F(AgentRun, ExitRulesTurnOutputAndErrorOutputIntoTheResult) {
  std::string long_chinese;
  // Each character takes 3 bytes in UTF-8, so the file holds 3000 bytes. The message is cut at 600
  // characters, which is 1800 bytes; a cut at 600 bytes would keep only 200 characters.
  for (int i = 0; i < 1000; ++i) long_chinese += "错";
  auto colour_err = agents.fixture("colour_err", "\x1b[31mquota exceeded\x1b[0m\n");
  auto chinese_err = agents.fixture("chinese_err", long_chinese);
  auto bad_utf8_err = agents.fixture("bad_err", "\xff\xfe broken\n");
  auto only_colours = agents.fixture("colours_err", "\x1b[31m\x1b[0m\n");
  // `text` is the expected reply when `ok` is true and the expected error otherwise. Output
  // outweighs the exit code: the error output is consulted only when a failing run printed no
  // reply.
  struct Case {
    std::string name, scenario;
    bool ok;
    std::string text;
  } cases[] = {
      {"exit 0 without output is an empty reply", "exit 0", true, ""},
      {"a non-zero exit with output is a reply", "out  answer \nexit 3", true, "answer"},
      {"lines are joined and the whole trimmed", "out \nout a\nout \nout b\nout  \nexit 0", true, "a\n\nb"},
      {"the error output's message, cleaned", "caterr " + colour_err.string() + "\nexit 2", false, "quota exceeded"},
      {"600 characters, not bytes", "caterr " + chinese_err.string() + "\nexit 1", false,
       long_chinese.substr(0, 600 * 3)},
      {"error output that is not UTF-8 counts as empty", "caterr " + bad_utf8_err.string() + "\nexit 4", false,
       "Fake exited with code 4"},
      {"escape codes alone count as empty", "caterr " + only_colours.string() + "\nexit 5", false,
       "Fake exited with code 5"},
      {"no error output", "exit 7", false, "Fake exited with code 7"},
  };
  for (const auto& c : cases) {
    auto r = plain(c.scenario);
    ASSERT_EQ(r.has_value(), c.ok) << c.name << ": " << (r ? *r : r.error());
    EXPECT_EQ(c.ok ? *r : r.error(), c.text) << c.name;
  }
}

TEST_F(AgentRun, ReportsTheFirstStageThenEveryLineCleaned) {
  Progress progress;
  // The escape codes and the carriage return inside "tw\ro" go, but the empty line stays as a line
  // of its own.
  auto r = plain("out \x1b[1mone\x1b[0m\nout \nout tw\ro", std::nullopt, state::new_cancel_flag(), &progress);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "one\n\ntwo");
  using P = std::pair<std::string, std::string>;
  // Each report carries the whole reply so far, not just the new line. The empty second line shows
  // as "one\n", and the third builds on that.
  EXPECT_EQ(progress.calls, (std::vector<P>{{"Running Fake...", ""},
                                            {"Streaming reply...", "one"},
                                            {"Streaming reply...", "one\n"},
                                            {"Streaming reply...", "one\n\ntwo"}}));
  // Codes well inside a long line are found as well, also among its last bytes after the
  // whole blocks of sixteen.
  auto long_lines = plain("out a line longer than sixteen bytes \x1b[1mbold\x1b[0m and more after it\n"
                          "out sixteen bytes first, then\r a return\n"
                          "out seventeen bytes, then \x1b[1mX\n"
                          "out 0123456789abcdefgh\rij");
  ASSERT_TRUE(long_lines) << long_lines.error();
  EXPECT_EQ(*long_lines,
            "a line longer than sixteen bytes bold and more after it\nsixteen bytes first, then a return\n"
            "seventeen bytes, then X\n0123456789abcdefghij");
}

// A receiver that shows the reply in a live text of its own, as the chat job does.
struct Keeper : cp::ProgressReceiver {
  // Shared, so that a test can read the text while the run is still writing to it.
  std::shared_ptr<state::LiveText> text = std::make_shared<state::LiveText>();
  std::vector<std::string> stages;
  // `kept` says how many leading bytes of `partial` already stand in the text, so only the rest is
  // written. With "one" shown, a partial of "one\ntwo" and a kept of 3 adds "\ntwo".
  void report(std::string_view stage, const std::string& partial, size_t kept) override {
    stages.emplace_back(stage);
    // An empty partial comes with a stage alone and must not wipe what was shown before.
    if (!partial.empty()) text->replace_after(kept, std::string_view(partial).substr(kept));
  }
  // Handing out the text lets the run build the reply directly in it, in place of a buffer of its
  // own.
  state::LiveText* reply_text() override { return text.get(); }
};

TEST_F(AgentRun, AReceiverThatKeepsALiveTextHasTheReplyBuiltInIt) {
  // Whatever the lines, it ends showing what a receiver of whole replies saw last (what it
  // showed before when that was no reply at all), and the reply is the same.
  for (std::string scenario : {"out \x1b[1mone\x1b[0m\nout \nout tw\ro", "out \nout x", "out ", "out  a \nout ", "exit 0"}) {
    // The same scenario runs first with a receiver of whole replies; its result and calls are the
    // yardstick for the second run.
    Progress whole;
    auto want = plain(scenario, std::nullopt, state::new_cancel_flag(), &whole);
    // Starts with the text the keeper is given below, because a run that prints nothing but blanks
    // must leave that text standing.
    std::string last = "shown before";
    for (const auto& [stage, partial] : whole.calls)
      if (!partial.empty()) last = partial;

    auto keeper = std::make_shared<Keeper>();
    keeper->text->append("shown before");
    agents.scenario("custom-agent", scenario);
    platform::ProcessSpec spec = cp::build_cli_command(agents.program("custom-agent").string(), {"run"});
    spec.cwd = work.path();
    auto got = cp::run_plain_text_agent(spec, std::nullopt, texts, state::new_cancel_flag(), cp::ProgressCallback(keeper));
    ASSERT_TRUE(want && got) << scenario;
    EXPECT_EQ(*got, want->view()) << scenario;
    EXPECT_EQ(keeper->text->shown(), last) << scenario;
    // The reply is the streamed text itself, and stays as it is when the receiver's text
    // is written again (the next run of a turn).
    const std::string_view live = keeper->text->view();
    // A reply that shares the live text's memory has its bytes inside that buffer's range. An
    // empty reply has no bytes to place, so it is let through.
    EXPECT_TRUE(got->empty() ||
                (got->view().data() >= live.data() && got->view().data() + got->size() <= live.data() + live.size()))
        << scenario << ": the reply was copied";
    // Overwriting from byte 0 and then adding 2 MiB would show up in the reply if its bytes were
    // reused or released while it is still held.
    keeper->text->replace_after(0, "the next run");
    keeper->text->append(std::string(size_t(2) << 20, 'n'));
    EXPECT_EQ(*got, want->view()) << scenario;
    // The sizes must match before the loop, which indexes both lists with the same i.
    ASSERT_EQ(keeper->stages.size(), whole.calls.size()) << scenario;
    for (size_t i = 0; i < keeper->stages.size(); ++i) EXPECT_EQ(keeper->stages[i], whole.calls[i].first) << scenario;
  }
}

TEST_F(AgentRun, AReplyOfManyReadsIsBuiltWholeInTheLiveText) {
  // Lines taken in pieces of a read, with lines cleaned of escape codes, empty lines and a
  // line longer than a read between them.
  std::string printed, want;
  for (int i = 0; printed.size() < (size_t(5) << 20); ++i) {
    std::string line = "line " + std::to_string(i) + " of the reply, é 中";
    std::string shown = line;
    if (i % 997 == 0) {
      line = "\x1b[1m" + line + "\x1b[0m";
    } else if (i % 1013 == 0) {
      line = shown = "";
    } else if (i == 30000) {
      line = shown = std::string(size_t(2) << 20, 'L');
    }
    printed += line + "\n";
    want += (want.empty() ? "" : "\n") + shown;
  }
  auto keeper = std::make_shared<Keeper>();
  agents.scenario("custom-agent", "cat " + agents.fixture("many_reads", printed).string());
  platform::ProcessSpec spec = cp::build_cli_command(agents.program("custom-agent").string(), {"run"});
  spec.cwd = work.path();
  auto r = cp::run_plain_text_agent(spec, std::nullopt, texts, state::new_cancel_flag(), cp::ProgressCallback(keeper));
  ASSERT_TRUE(r) << r.error();
  // Comparing inside EXPECT_TRUE avoids printing megabytes on failure; the offset of the first
  // differing byte is given instead.
  EXPECT_TRUE(*r == want) << "the reply differs from byte "
                          << std::mismatch(want.begin(), want.end(), r->view().begin(), r->view().end()).first -
                                 want.begin();
  EXPECT_TRUE(keeper->text->shown() == want);
}

TEST_F(AgentRun, StartFailureIsReportedAfterTheFirstStage) {
  Progress progress;
  platform::ProcessSpec spec = cp::build_cli_command((work / "no-such-agent").string(), {});
  auto r = cp::run_plain_text_agent(spec, std::string("prompt"), texts, state::new_cancel_flag(), progress.callback());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed starting Fake: No such file or directory");
  // The stage goes out before the start is attempted, and nothing is reported after the failure.
  ASSERT_EQ(progress.calls.size(), 1u);
  EXPECT_EQ(progress.calls[0].first, "Running Fake...");
}

TEST_F(AgentRun, LongLinesAndAMebibyteOnEveryStreamDoNotDeadlock) {
  std::string long_line(3 << 20, 'x');  // one line of 3 MiB
  std::string mib_out, mib_err(1 << 20, 'e');
  // 2^14 lines of 64 bytes, newline included, make 1 MiB.
  for (int i = 0; i < 1 << 14; ++i) mib_out += std::string(63, 'o') + "\n";
  auto out_file = agents.fixture("out", long_line + "\n" + mib_out);
  auto err_file = agents.fixture("err", mib_err);
  // Far more than a pipe holds. Since the agent reads it last, a runner that wrote the whole
  // prompt before reading any output would block, with the agent blocked on its own full pipes.
  std::string prompt(1 << 20, 'p');
  // The agent writes both streams in full before it reads its input.
  auto r = plain("cat " + out_file.string() + "\ncaterr " + err_file.string() + "\nstdin\nexit 1", prompt);
  // The agent exits with 1, but it printed output, so the run counts as a reply.
  ASSERT_TRUE(r) << r.error();
  // The long line, its newline, and the short lines without the final newline, which is trimmed:
  // 3145728 + 1 + 1048576 - 1 = 4194304 bytes.
  EXPECT_EQ(r->size(), long_line.size() + 1 + mib_out.size() - 1);
  EXPECT_EQ(r->view().substr(0, 10), "xxxxxxxxxx");
  EXPECT_EQ(agents.stdin_text("custom-agent"), prompt);
}

TEST_F(AgentRun, AnInvalidLineHasItsBadBytesReplacedAndTheReadingGoesOn) {
  // 0xC3 opens a two-byte character, but 0x28 cannot continue one, so 0xC3 alone is replaced and
  // 0x28 stays as "(". 0xFF and 0xFE are never valid and get one replacement each.
  auto out = agents.fixture("mixed", "first\nsecond\n\xc3\x28 broken \xff\xfe\nafter\n");
  Progress progress;
  auto r = plain("cat " + out.string(), std::nullopt, state::new_cancel_flag(), &progress);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "first\nsecond\n\uFFFD( broken \uFFFD\uFFFD\nafter");
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.back().second, *r);
}

TEST_F(AgentRun, StopEndsARunThatPrintsAndOneThatIsSilent) {
  struct Case {
    std::string name, scenario;
  } cases[] = {
      {"printing", "out one\nout two\nsleep 0.05\nout three\nsleep 30\nout never"},
      {"silent", "sleep 30"},
      {"silent, its child holding the pipes", "grandchild\nout started\nsleep 30"},
  };
  for (const auto& c : cases) {
    cp::CancelFlag cancel = state::new_cancel_flag();
    // The flag is captured by value, so the thread shares ownership of it. The 300 ms let the
    // agent start and print before the stop.
    std::thread stopper([cancel] {
      std::this_thread::sleep_for(300ms);
      cancel->store(true);
    });
    auto begin = std::chrono::steady_clock::now();
    auto r = plain(c.scenario, std::nullopt, cancel);
    // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    stopper.join();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), "已手动停止 AI 生成。") << c.name;
    auto took = std::chrono::steady_clock::now() - begin;
    // The agent itself would sleep for 30 seconds, so a run that merely waited for it would miss
    // this bound.
    EXPECT_LT(took, 10s) << c.name;  // long before the agent's own end
    int runs = agents.runs("custom-agent");
    // The error alone does not prove that the agent was ended, so the process of the latest run is
    // looked up as well.
    EXPECT_TRUE(process_ended(agents.pid("custom-agent", runs).value())) << c.name;
    // Only the scenario that starts a grandchild records this pid. That process holds the pipes
    // open too, so ending the direct child alone would leave it running and the streams without an
    // end.
    if (auto grandchild = agents.grandchild_pid("custom-agent", runs)) {
      EXPECT_TRUE(process_ended(*grandchild)) << c.name;
    }
  }
}

TEST_F(AgentRun, AStopMidStreamLeavesWhatStreamedShownAndTheTextStillWritable) {
  auto keeper = std::make_shared<Keeper>();
  agents.scenario("custom-agent", "out one\nout two\nsleep 30\nout never");
  platform::ProcessSpec spec = cp::build_cli_command(agents.program("custom-agent").string(), {"run"});
  spec.cwd = work.path();
  cp::CancelFlag cancel = state::new_cancel_flag();
  std::thread stopper([&] {
    while (keeper->text->size() < 7) std::this_thread::sleep_for(1ms);
    // Set once 7 bytes are there, the length of "one\ntwo". Waiting for the text rather than for a
    // fixed time ensures that both lines have streamed before the stop.
    cancel->store(true);
  });
  auto r = cp::run_plain_text_agent(spec, std::nullopt, texts, cancel, cp::ProgressCallback(keeper));
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), cp::kStoppedText);
  EXPECT_EQ(keeper->text->shown(), "one\ntwo");
  // The run must have let go of the text on the stop path too, so that its owner can go on adding
  // to it.
  keeper->text->append("\nthree");
  EXPECT_EQ(keeper->text->shown(), "one\ntwo\nthree");
}

TEST_F(AgentRun, ARunPastItsTimeLimitIsEndedWithTheLimitSaid) {
  struct Case {
    std::string name, scenario;
  } cases[] = {
      {"printing", "out one\nsleep 0.1\nout two\nsleep 30\nout never"},
      {"silent", "sleep 30"},
      {"its child holding the pipes", "grandchild\nsleep 30"},
  };
  for (const auto& c : cases) {
    auto begin = std::chrono::steady_clock::now();
    // The limit travels in the cancel flag, so the runner needs no extra argument. Nobody sets the
    // flag here; the 400 ms alone end the run, and the error is the limit's text and not the one
    // for a manual stop.
    auto r = plain(c.scenario, std::nullopt, state::new_cancel_flag(std::chrono::milliseconds(400)));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), cp::time_limit_text(std::chrono::milliseconds(400))) << c.name;
    EXPECT_NE(r.error().find("time limit"), std::string::npos) << r.error();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s) << c.name;
    int runs = agents.runs("custom-agent");
    EXPECT_TRUE(process_ended(agents.pid("custom-agent", runs).value())) << c.name;
    if (auto grandchild = agents.grandchild_pid("custom-agent", runs)) {
      EXPECT_TRUE(process_ended(*grandchild)) << c.name;
    }
  }
  // A run within its limit is not touched by it.
  auto r = plain("out quick\nexit 0", std::nullopt, state::new_cancel_flag(std::chrono::seconds(30)));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "quick");
}

TEST_F(AgentRun, AFlagAlreadySetStopsTheRunAtOnce) {
  cp::CancelFlag cancel = state::new_cancel_flag();
  // Set before the run begins, so no change of the flag is there to be noticed during the run; its
  // state has to be checked.
  cancel->store(true);
  auto r = plain("out line\nsleep 30", std::nullopt, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "已手动停止 AI 生成。");
}

TEST_F(AgentRun, GeminiGetsItsArgumentsAndTheWholePromptOnStandardInput) {
  // Only a run that is not read-only gets --yolo. A model name is trimmed, and one of blanks alone
  // counts as none, so no -m is passed.
  struct Case {
    bool read_only;
    std::string model;
    std::vector<std::string> argv;
  } cases[] = {
      {false, "", {"--skip-trust", "--yolo", "-p", "Follow all instructions provided via stdin."}},
      {true, "   ", {"--skip-trust", "-p", "Follow all instructions provided via stdin."}},
      {true, "  gemini-2.5-pro ",
       {"--skip-trust", "-m", "gemini-2.5-pro", "-p", "Follow all instructions provided via stdin."}},
  };
  agents.scenario("gemini", "stdin\nout reply text");
  // The opening "-m sneaky" would read as an option if it reached the arguments, and 200000 bytes
  // are more than Linux accepts in a single one.
  std::string prompt = "-m sneaky\n" + std::string(200000, 'q');  // never on the command line
  int run = 0;
  for (const auto& c : cases) {
    Progress progress;
    auto r = cp::exec_gemini_cli(agents.program("gemini").string(), prompt, work.path(), c.read_only, c.model,
                                 state::new_cancel_flag(), progress.callback());
    // Runs are numbered from 1, so the count goes up before this run's arguments and input are
    // looked up.
    ++run;
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "reply text");
    EXPECT_EQ(agents.argv("gemini", run), c.argv);
    EXPECT_EQ(agents.stdin_text("gemini", run), prompt);
    EXPECT_EQ(agents.cwd("gemini", run), work.path().string());
    EXPECT_EQ(progress.calls.front().first, "Running Google Gemini CLI...");
  }
  agents.scenario("gemini", "exit 9");
  auto failed = cp::exec_gemini_cli(agents.program("gemini").string(), "p", work.path(), true, "",
                                    state::new_cancel_flag(), nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Gemini CLI exited with code 9");
  // Here the error also names the path that was tried, unlike the plain runner's message with the
  // fixture's texts.
  auto missing = cp::exec_gemini_cli((work / "gemini").string(), "p", work.path(), true, "", state::new_cancel_flag(),
                                     nullptr);
  EXPECT_EQ(missing.error(), "Failed starting Gemini CLI (" + (work / "gemini").string() + "): No such file or directory");
}

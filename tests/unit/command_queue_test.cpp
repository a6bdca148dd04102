/*
 * Drives app::CommandQueue through its two entrances: submit(), which returns at once and answers
 * through a callback, and call(), which blocks for its reply. Tests hold the queue to arrival
 * order, to one command at a time, and to letting others past while a command waits on an outside
 * program or the network. State and shell hooks are declared before the queue and so outlive it,
 * because its destructor still serves waiting commands. Results gathered by callbacks are read
 * only after something has waited for them: a later call(), a future, or the end of the queue's
 * scope.
 */
#include "app/command_queue.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#ifdef OSTRI_TEST_HTTP
#include "loopback_server.hpp"
#endif

using namespace testing_support;
using state::Json;

namespace {

// Stands in for the shell where a test has no interest in restarting; the returned text is a
// refusal, so nothing is restarted.
class NoRestart : public app::ShellHooks {
 public:
  std::string restart() override { return "no restart here"; }
};

// The size comes back in the reply under structuredContent.editorPrefs.fontSize, which lets a test
// tell which save it is looking at.
Json prefs_call(int size) {
  return Json{{"name", "save_editor_prefs"}, {"arguments", Json{{"fontSize", size}}}};
}

}  // namespace

TEST(CommandQueue, ServesCommandsOneAtATimeInArrivalOrder) {
  TempDir data;
  auto st = make_state(data.path());
  NoRestart shell;
  // Filled without a lock: the test reads it only after a call() queued behind the callbacks has
  // returned, or after the queue is gone.
  std::vector<int> answered;
  std::thread::id worker;
  bool one_thread = true;
  {
    app::CommandQueue queue(st, shell);
    for (int i = 0; i < 200; ++i) {
      // Sizes run from 10 to 28 and start over: i = 18 gives 28, i = 19 gives 10. Neighbouring
      // commands therefore differ, and a reply handed to the wrong callback fails the check.
      queue.submit("dispatch_tool", prefs_call(10 + i % 19), [&, i](app::CommandReply r) {
        // `done` runs on the one command thread, never on the submitter's.
        if (worker == std::thread::id()) worker = std::this_thread::get_id();
        // A default-constructed id belongs to no thread, so the first callback fills in worker and
        // later ones are compared with it.
        one_thread = one_thread && worker == std::this_thread::get_id() && worker != std::thread::id();
        EXPECT_EQ(r.value["structuredContent"]["editorPrefs"]["fontSize"], 10 + i % 19);
        answered.push_back(i);
      });
    }
    // call() waits behind everything submitted before it.
    auto last = queue.call("dispatch_tool", Json{{"name", "save_editor_prefs"}});
    // The call above passes no arguments, so its reply shows what the last submission saved: 199 %
    // 19 is 9, hence 19.
    EXPECT_EQ(last.value["structuredContent"]["editorPrefs"]["fontSize"], 10 + 199 % 19);
    EXPECT_EQ(answered.size(), 200u);
    // Nothing waits for these hundred. They push -1, which adds to the count but cannot be
    // mistaken for an index from the first loop.
    for (int i = 0; i < 100; ++i)
      queue.submit("dispatch_tool", prefs_call(20), [&](app::CommandReply) { answered.push_back(-1); });
  }  // the destructor serves what is still waiting before it stops
  // Must stop the test on a mismatch, since the next loop indexes the first 200 entries.
  ASSERT_EQ(answered.size(), 300u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(answered[i], i);
  EXPECT_TRUE(one_thread);
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(CommandQueue, ManySubmittersEachGetTheirOwnAnswer) {
  TempDir data;
  auto st = make_state(data.path());
  NoRestart shell;
  app::CommandQueue queue(st, shell);
  std::vector<std::thread> callers;
  std::atomic<int> right{0};
  // Each thread asks for a tool name of its own and the error repeats that name, so a reply that
  // reached another thread would not be counted. Eight threads with 20 calls each make 160.
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto r = queue.call("dispatch_tool", Json{{"name", "no_such_tool_" + std::to_string(t)}});
        if (r.value["structuredContent"]["error"] == "Unknown or disallowed tool: no_such_tool_" + std::to_string(t))
          ++right;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(right.load(), 160);
}

namespace {

// A project whose compile keeps pdflatex busy for a few seconds.
fs::path busy_project(const fs::path& dir, long iterations) {
  // The loop only counts up to `iterations` and typesets nothing, so the run takes long but still
  // ends in a valid one-page document.
  write_file(dir / "main.tex", "\\documentclass{article}\n\\begin{document}\nBusy.\n"
                               "\\count255=0 \\loop\\advance\\count255 by 1 \\ifnum\\count255<" +
                                   std::to_string(iterations) + " \\repeat\n\\end{document}\n");
  // The compile is asked for by the PDF's path, not the source's, so an empty main.pdf is put
  // beside main.tex.
  return write_file(dir / "main.pdf", "");
}

Json compile_call(const fs::path& pdf) {
  return Json{{"name", "compile_latex"}, {"arguments", Json{{"path", pdf.string()}, {"engine", "pdflatex"}}}};
}

}  // namespace

TEST(CommandQueue, ACompileHandsTheQueueOnAndAnswersWhenItEnds) {
  TempDir data, proj;
  auto pdf = busy_project(proj.path(), 6000000);
  auto st = make_state(data.path());
  NoRestart shell;
  // Guards `answered`, which both the callbacks and the test's own thread append to.
  std::mutex m;
  std::vector<std::string> answered;
  std::promise<app::CommandReply> compiled;
  {
    app::CommandQueue queue(st, shell);
    queue.submit("dispatch_tool", compile_call(pdf), [&](app::CommandReply r) {
      std::lock_guard<std::mutex> g(m);
      answered.push_back("compile");
      compiled.set_value(std::move(r));
    });
    // Without this wait the payload calls could be served before pdflatex has started, and the
    // order below would prove nothing.
    ASSERT_TRUE(wait_for_process_in(proj.path(), std::chrono::seconds(30)));
    // Each call returns before the next is made, so all five entries precede "compile" only if the
    // running compile does not hold the queue.
    for (int i = 0; i < 5; ++i) {
      auto r = queue.call("get_initial_payload", Json::object());
      EXPECT_TRUE(r.value.is_object());
      std::lock_guard<std::mutex> g(m);
      answered.push_back("payload");
    }
    // While that compile still runs, another is asked for and the queue is destroyed: the
    // destructor waits for both answers.
    queue.submit("dispatch_tool", compile_call(pdf), [&](app::CommandReply r) {
      std::lock_guard<std::mutex> g(m);
      answered.push_back(r.value["structuredContent"]["ok"] == true ? "second compile" : "second compile failed");
    });
  }
  // The queue is gone by now, so the promise is already set and get() does not block.
  auto first = compiled.get_future().get();
  EXPECT_EQ(first.value["structuredContent"]["ok"], true) << first.value.dump();
  EXPECT_EQ(answered,
            (std::vector<std::string>{"payload", "payload", "payload", "payload", "payload", "compile", "second compile"}));
}

namespace {

// restart_app reaches the shell's hook: this one notes how many commands run at once and in
// what order they ran, and answers with a refusal so the call returns.
class Overlap : public app::ShellHooks {
 public:
  std::string restart() override {
    // The count includes this call, so any value above 1 means two commands are inside together.
    int now = ++inside_;
    int seen = most_.load();
    // Raises most_ to `now` unless it is already as high. A failed exchange reloads `seen`: with
    // now = 2, if another thread has just stored 3, the loop ends and the 3 stays.
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    // Keeps inside_ raised long enough for an overlapping command to be noticed.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --inside_;
    return "no restart here";
  }
  int most() const { return most_.load(); }

 private:
  std::atomic<int> inside_{0};
  std::atomic<int> most_{0};
};

Json restart_call() { return Json{{"name", "restart_app"}}; }

}  // namespace

TEST(CommandQueue, CallersServingTheirOwnCommandsNeverOverlapQueuedOnes) {
  TempDir data;
  auto st = make_state(data.path());
  Overlap shell;
  std::mutex m;
  std::vector<int> submitted_order;
  std::atomic<int> refused{0};
  {
    app::CommandQueue queue(st, shell);
    std::vector<std::thread> callers;
    // Six threads making 30 calls each give the 180 refusals expected below, while this thread
    // submits 60 more commands among them.
    for (int t = 0; t < 6; ++t) {
      callers.emplace_back([&] {
        for (int i = 0; i < 30; ++i)
          if (queue.call("dispatch_tool", restart_call()).error == "no restart here") ++refused;
      });
    }
    for (int i = 0; i < 60; ++i) {
      queue.submit("dispatch_tool", restart_call(), [&, i](app::CommandReply r) {
        std::lock_guard<std::mutex> g(m);
        if (r.error == "no restart here") submitted_order.push_back(i);
      });
    }
    // The callers use the queue, so they must finish before the closing brace destroys it; the
    // destructor then serves the submissions still waiting.
    for (auto& c : callers) c.join();
  }
  EXPECT_EQ(shell.most(), 1) << "two commands ran at once";
  EXPECT_EQ(refused.load(), 180);
  // A single thread submitted these, so their order is fixed as 0 to 59 however the calls fell
  // between them.
  std::vector<int> want(60);
  for (int i = 0; i < 60; ++i) want[i] = i;
  EXPECT_EQ(submitted_order, want);
}

TEST(CommandQueue, ACompileCalledOnAnIdleQueueStillHandsItOn) {
  TempDir data, proj;
  auto pdf = busy_project(proj.path(), 6000000);
  auto st = make_state(data.path());
  NoRestart shell;
  app::CommandQueue queue(st, shell);
  std::atomic<bool> compile_done{false};
  // call() blocks until the compile ends, so it needs a thread of its own to leave the test free
  // to use the queue.
  std::thread compiler([&] {
    auto r = queue.call("dispatch_tool", compile_call(pdf));
    EXPECT_EQ(r.value["structuredContent"]["ok"], true) << r.value.dump();
    compile_done = true;
  });
  ASSERT_TRUE(wait_for_process_in(proj.path(), std::chrono::seconds(30)));
  // Both a caller and a submitter are answered while the compile runs.
  auto r = queue.call("get_initial_payload", Json::object());
  EXPECT_TRUE(r.value.is_object());
  std::promise<void> answered;
  queue.submit("get_initial_payload", Json::object(), [&](app::CommandReply) { answered.set_value(); });
  answered.get_future().wait();
  // The flag is set only after the compile's call() returns, so false here means both payloads
  // were answered ahead of it.
  EXPECT_FALSE(compile_done.load()) << "the payload waited behind the compile";
  compiler.join();
}

TEST(CommandQueue, WorkLeftForAfterAnAnswerIsDoneBeforeTheNextCommand) {
  // read_pdf_bytes answers before it records the file; whoever served it, the next command
  // must already see the record.
  TempDir data, docs;
  auto a = write_file(docs / "a.pdf", "%PDF-1.4 a");
  auto b = write_file(docs / "b.pdf", "%PDF-1.4 b");
  auto st = make_state(data.path());
  NoRestart shell;
  app::CommandQueue queue(st, shell);
  for (int i = 0; i < 40; ++i) {
    // The file changes every round, so a record not yet made would show the previous round's path.
    // Rounds 0 and 1 of every four use call(), rounds 2 and 3 use submit(), and each way meets
    // both files.
    const auto& pdf = i % 2 ? b : a;
    auto bytes = i % 4 < 2 ? queue.call("read_pdf_bytes", Json{{"path", pdf.string()}}) : [&] {
      std::promise<app::CommandReply> got;
      queue.submit("read_pdf_bytes", Json{{"path", pdf.string()}}, [&](app::CommandReply r) { got.set_value(std::move(r)); });
      return got.get_future().get();
    }();
    ASSERT_EQ(bytes.kind, app::CommandReply::Kind::Bytes) << bytes.error;
    auto payload = queue.call("get_initial_payload", Json::object());
    EXPECT_EQ(payload.value["path"], std::filesystem::canonical(pdf).string()) << i;
  }
}

#ifdef OSTRI_TEST_HTTP
namespace {

// An outside party that answers only once the test opens its gate (or after ten seconds).
class Gate {
 public:
  // The gate is a file so that the shell scripts can watch it as well as the server's handler.
  explicit Gate(const fs::path& dir) : file_(dir / "gate-open") {}
  void open() { write_file(file_, "open"); }
  const fs::path& file() const { return file_; }
  bool wait_open() const {
    for (int i = 0; i < 1000 && !fs::exists(file_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(file_);
  }

 private:
  fs::path file_;
};

// A program that prints `output` once the gate opens.
fs::path gated_program(const fs::path& path, const Gate& gate, std::string_view output) {
  // The script gives up after 1000 sleeps and prints anyway, so a closed gate cannot hang the
  // test. `output` and the gate's path sit inside single quotes and must not contain one.
  return write_executable(path, "#!/bin/sh\ni=0\nwhile [ ! -e '" + gate.file().string() +
                                    "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\nprintf '%s\\n' '" +
                                    std::string(output) + "'\n");
}

}  // namespace

// A command that waits on the network or on an outside program hands the queue on like a
// compile: the update check, the Claude sign-in probe, agy's model list and the quota
// gathering each leave a save behind them answered first.
TEST(CommandQueue, CommandsWaitingOnTheNetworkOrAProgramHandTheQueueOn) {
  struct Case {
    const char* name;
    Json call;
    const char* pointer;  // a part of the answer that shows the outside party was heard
    Json want;
  };
  TempDir data, bin, home;
  // HOME is an empty folder, so programs looking there do not find the user's own sign-in or
  // settings.
  ScopedEnv env{{{"HOME", home.path().string()}}};
  Gate gate(bin.path());
  LoopbackServer manifest;
  manifest.server().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait_open();
    res.set_content(R"({"version":"0.0.1"})", "application/json");
  });
  manifest.start();
  auto claude = gated_program(bin / "claude", gate, R"({"loggedIn":true})");
  auto agy = gated_program(bin / "agy", gate, "m1\tModel One");
  write_file(data / "ai_config.json", Json{{"claudeCliPath", claude.string()}, {"agyPath", agy.string()}}.dump());

  const Case cases[] = {
      {"update check", {{"name", "check_app_update"}, {"arguments", {{"url", manifest.url("/latest.json")}}}},
       "/structuredContent/checked", true},
      {"sign-in probe", {{"name", "ensure_cli_logged_in"}, {"arguments", {{"kind", "claude_cli"}}}},
       "/structuredContent/loggedIn", true},
      {"agy models", {{"name", "list_agy_models"}, {"arguments", {{"refresh", true}}}}, "/structuredContent/models/0/id",
       "m1"},
      {"quotas", {{"name", "get_ai_quota"}, {"arguments", {{"refresh", true}}}}, "/structuredContent/groups/0/provider",
       "claude_cli"},
  };
  auto st = make_state(data.path());
  NoRestart shell;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left the gate open, which would let this one answer at once.
    fs::remove(gate.file());
    app::CommandQueue queue(st, shell);
    std::promise<Json> slow;
    std::atomic<bool> slow_done{false};
    queue.submit("dispatch_tool", c.call, [&](app::CommandReply r) {
      slow_done = true;
      slow.set_value(r.value);
    });
    // Sent while the gate is closed. If the slow command held the queue, this would return only
    // after the outside party gave up, with slow_done already true.
    auto saved = queue.call("dispatch_tool", prefs_call(17));
    EXPECT_EQ(saved.value["structuredContent"]["editorPrefs"]["fontSize"], 17);
    EXPECT_FALSE(slow_done.load()) << "the save waited behind the " << c.name;
    gate.open();
    Json answer = slow.get_future().get();
    // A pointer that leads nowhere gives null instead of throwing, so the check fails with the
    // whole answer printed.
    EXPECT_EQ(answer.value(Json::json_pointer(c.pointer), Json()), c.want) << answer.dump();
  }
}
#endif

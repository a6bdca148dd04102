#include "platform/process.hpp"

#include "platform/output_reader.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

using namespace testing_support;
using platform::ProcessSpec;
using namespace std::chrono_literals;

namespace {

ProcessSpec sh(std::string script) {
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", std::move(script)};
  spec.timeout = 60s;
  return spec;
}

void make_executable(const fs::path& path, std::string_view body) {
  write_file(path, body);
  fs::permissions(path, fs::perms::owner_all);
}

}  // namespace

TEST(RunProcess, ReportsExitCodesAndSignals) {
  struct Case {
    std::string script;
    int exit_code, signal;
  } cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      {"kill -TERM $$", -1, SIGTERM},
      {"kill -KILL $$", -1, SIGKILL},
  };
  for (const auto& c : cases) {
    auto r = platform::run_process(sh(c.script));
    EXPECT_TRUE(r.started) << c.script;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(r.term_signal, c.signal) << c.script;
    EXPECT_EQ(r.success(), c.exit_code == 0) << c.script;
  }
}

TEST(RunProcess, SpawnFailuresGiveTheSystemsText) {
  TempDir dir;
  write_file(dir / "not_executable", "#!/bin/sh\n");
  struct Case {
    fs::path program;
    std::string error;
  } cases[] = {
      {"/no/such/program", "No such file or directory"},
      {"no-such-program-on-path-xyz", "No such file or directory"},
      {dir / "not_executable", "Permission denied"},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.program = c.program;
    auto r = platform::run_process(spec);
    EXPECT_FALSE(r.started) << c.program;
    EXPECT_EQ(r.spawn_error, c.error) << c.program;
    EXPECT_FALSE(r.success());
  }
  ProcessSpec bad_cwd = sh("true");
  bad_cwd.cwd = dir / "missing";
  auto r = platform::run_process(bad_cwd);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.spawn_error, "No such file or directory");
}

TEST(RunProcess, FeedsStandardInputAndDrainsBothStreams) {
  std::string big(3 << 20, 'x');  // larger than any pipe buffer, in both directions
  for (int i = 0; i < 3 << 20; i += 4096) big[i] = '\n';
  ProcessSpec spec = sh("cat; cat /dev/null >&2; head -c 200000 /dev/zero >&2");
  spec.stdin_data = big;
  auto r = platform::run_process(spec);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, big);
  EXPECT_EQ(r.err.size(), 200000u);

  // Standard input is /dev/null when no data is given.
  auto none = platform::run_process(sh("wc -c"));
  EXPECT_EQ(none.out, "0\n");

  // A child that reads nothing: the unread input must not end this process (SIGPIPE).
  ProcessSpec ignores = sh("exit 0");
  ignores.stdin_data = big;
  EXPECT_EQ(platform::run_process(ignores).exit_code, 0);
}

TEST(RunProcess, CallsLineCallbacksAsLinesComplete) {
  std::vector<std::string> out_lines, err_lines;
  ProcessSpec spec = sh("printf 'a\\r\\nb\\n\\nlast'; printf 'e1\\ne2\\n' >&2");
  spec.on_stdout_line = [&](std::string_view l) { out_lines.emplace_back(l); };
  spec.on_stderr_line = [&](std::string_view l) { err_lines.emplace_back(l); };
  auto r = platform::run_process(spec);
  EXPECT_EQ(out_lines, (std::vector<std::string>{"a", "b", "", "last"}));
  EXPECT_EQ(err_lines, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(r.out, "a\r\nb\n\nlast");  // the kept text is unchanged
}

// A line longer than the limit is never held whole: the callback gets a notice in its
// place, and the lines around it come through as they were.
TEST(RunProcess, ALineLongerThanTheLimitIsDroppedAndSaidSo) {
  constexpr size_t kLimit = 1u << 20;
  const std::string dropped = platform::dropped_line_text(kLimit);
  EXPECT_EQ(dropped, "[a line of output longer than 1 MiB was left out]");
  // `n` bytes of one line, written in many pipe-sized pieces.
  auto run_of = [](size_t n) { return "head -c " + std::to_string(n) + " /dev/zero | tr '\\0' x; "; };
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> want;  // a long line as "<its size> bytes"
  } cases[] = {
      {"a long line between short ones",
       "echo before; " + run_of(3 * kLimit) + "echo; echo after", {"before", dropped, "after"}},
      {"one byte over the limit", run_of(kLimit + 1) + "echo; echo after", {dropped, "after"}},
      {"a line of the limit itself is whole", run_of(kLimit) + "echo; echo after", {"1048576 bytes", "after"}},
      {"the long line ends the output unended", "echo before; " + run_of(5 * kLimit), {"before", dropped}},
      {"two long lines in a row", run_of(2 * kLimit) + "echo; " + run_of(2 * kLimit) + "echo", {dropped, dropped}},
  };
  for (const auto& c : cases) {
    for (bool on_stderr : {false, true}) {
      std::vector<std::string> lines;
      ProcessSpec spec = sh(on_stderr ? "{ " + c.script + "\n} >&2" : c.script);
      spec.max_line_bytes = kLimit;
      spec.max_output_bytes = 100;
      auto take = [&](std::string_view l) {
        lines.emplace_back(l.size() > 100 ? std::to_string(l.size()) + " bytes" : l);
      };
      (on_stderr ? spec.on_stderr_line : spec.on_stdout_line) = take;
      auto r = platform::run_process(spec);
      EXPECT_EQ(r.exit_code, 0) << c.what;
      EXPECT_EQ(lines, c.want) << c.what << (on_stderr ? " (standard error)" : "");
      EXPECT_EQ((on_stderr ? r.err : r.out).size(), 100u) << c.what << ": the kept copy keeps its own limit";
    }
  }
}

TEST(RunProcess, KeepsOnlyTheLimitButDrainsTheRest) {
  ProcessSpec spec = sh("head -c 1000000 /dev/zero");
  spec.max_output_bytes = 1000;
  auto r = platform::run_process(spec);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), 1000u);
}

namespace {

// Gone at this moment: no such process, or a zombie nobody has reaped yet.
bool gone_now(int pid) { return !process_alive_now(pid); }

// Waits for `file` to hold a pid; 0 when none came.
int wait_for_pid(const fs::path& file) {
  for (int i = 0; i < 500; ++i) {
    std::string text = read_file(file);
    if (!text.empty() && text.back() == '\n') return std::stoi(text);
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// Shell text that starts a grandchild which writes its pid into `pid_file`, then sleeps:
// in the run's own group, in a session of its own (as agents run their tool commands), or
// orphaned in such a session (its parent gone at once).
struct Grandchild {
  std::string name, script;
};
std::vector<Grandchild> grandchildren(const fs::path& pid_file) {
  fs::path record = pid_file.parent_path() / "record-pid";
  write_executable(record, "#!/bin/sh\necho $$ > \"$1\"\nexec sleep 30\n");
  std::string run = "'" + record.string() + "' '" + pid_file.string() + "'";
  return {
      {"in the run's group", run + " &"},
      {"in a session of its own", "setsid " + run + " &"},
      {"orphaned in a session of its own", "setsid sh -c \"" + run + " & exit 0\" &"},
  };
}

}  // namespace

TEST(RunProcess, AStopOrATimeLimitEndsEveryProcessOfTheRunAskingFirst) {
  TempDir dir;
  auto pid_file = dir / "grandchild.pid";
  auto asked = dir / "asked";
  for (bool by_time_limit : {false, true}) {
    for (const auto& g : grandchildren(pid_file)) {
      std::string name = g.name + (by_time_limit ? ", time limit" : ", stop");
      fs::remove(pid_file);
      fs::remove(asked);
      // The child is asked first: its SIGTERM handler leaves a mark before it goes.
      ProcessSpec spec = sh(g.script + " trap 'echo > \"" + asked.string() + "\"; exit 3' TERM; echo ready; sleep 30 & wait");
      std::atomic<bool> cancel{false};
      if (by_time_limit)
        spec.timeout = 800ms;
      else
        spec.cancel = &cancel;
      std::thread stopper;
      if (!by_time_limit)
        stopper = std::thread([&] {
          if (wait_for_pid(pid_file)) std::this_thread::sleep_for(100ms);
          cancel = true;
        });
      auto r = platform::run_process(spec);
      if (stopper.joinable()) stopper.join();
      int grandchild = wait_for_pid(pid_file);
      ASSERT_GT(grandchild, 0) << name;
      EXPECT_EQ(r.timed_out, by_time_limit) << name;
      EXPECT_EQ(r.cancelled, !by_time_limit) << name;
      EXPECT_EQ(r.exit_code, 3) << name << ": SIGTERM came first";
      EXPECT_TRUE(fs::exists(asked)) << name;
      EXPECT_TRUE(gone_now(grandchild)) << name << ": the run returned while its grandchild lived";
      EXPECT_LT(r.duration, 5s) << name;
    }
  }
}

TEST(RunProcess, TimeLimitKillsTheWholeGroup) {
  TempDir dir;
  auto pid_file = dir / "grandchild.pid";
  struct Case {
    std::string name, script;
  } cases[] = {
      {"holding the pipes", "sleep 30 & echo $! > '" + pid_file.string() + "'; sleep 30"},
      // The child closed its pipes early: the limit must still apply while it is waited for.
      {"pipes closed", "exec >&- 2>&-; sleep 30 & echo $! > '" + pid_file.string() + "'; sleep 30"},
  };
  for (const auto& c : cases) {
    fs::remove(pid_file);
    ProcessSpec spec = sh(c.script);
    spec.timeout = 300ms;
    auto r = platform::run_process(spec);
    EXPECT_TRUE(r.timed_out) << c.name;
    EXPECT_FALSE(r.success()) << c.name;
    EXPECT_EQ(r.term_signal, SIGTERM) << c.name << ": asked first";
    EXPECT_LT(r.duration, 10s) << c.name;
    pid_t grandchild = std::stoi(read_file(pid_file));
    EXPECT_TRUE(process_ended(grandchild)) << c.name;
  }
}

TEST(RunProcess, WhatIgnoresSigtermIsKilledAfterTheGrace) {
  TempDir dir;
  auto pid_file = dir / "stubborn.pid";
  ProcessSpec spec = sh("setsid sh -c \"trap '' TERM; echo \\$\\$ > '" + pid_file.string() +
                        "'; while :; do sleep 1; done\" & trap '' TERM; sleep 30");
  spec.timeout = 300ms;
  auto r = platform::run_process(spec);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.success());
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_LT(r.duration, 5s);
  int stubborn = wait_for_pid(pid_file);
  ASSERT_GT(stubborn, 0);
  EXPECT_TRUE(gone_now(stubborn));
}

TEST(RunProcess, WhatTheProgramLeavesBehindEndsWithItAndCannotHoldTheRun) {
  TempDir dir;
  auto pid_file = dir / "left.pid";
  for (const auto& g : grandchildren(pid_file)) {
    fs::remove(pid_file);
    // The grandchild keeps the run's output pipes open after the program exited.
    ProcessSpec spec = sh(g.script + " while [ ! -s '" + pid_file.string() + "' ]; do sleep 0.01; done; echo done; exit 0");
    spec.timeout = 20s;
    auto r = platform::run_process(spec);
    EXPECT_EQ(r.exit_code, 0) << g.name;
    EXPECT_FALSE(r.timed_out) << g.name;
    EXPECT_EQ(r.out, "done\n") << g.name;
    EXPECT_LT(r.duration, 3s) << g.name << ": the leftover held the run";
    int left = wait_for_pid(pid_file);
    ASSERT_GT(left, 0) << g.name;
    EXPECT_TRUE(gone_now(left)) << g.name;
  }
}

// A sign-in lets go of the browser it opened once it is done, and only then.
TEST(RunProcess, ARunThatLetsGoOfItsLeftoversLeavesThemOnlyWhenItsProgramEndsByItself) {
  TempDir dir;
  auto pid_file = dir / "left.pid";
  fs::path record = write_executable(dir / "record-pid", "#!/bin/sh\necho $$ > \"$1\"\nexec sleep 30\n");
  // Started as a login starts a browser: a child in the run's group, its streams on /dev/null.
  std::string leave = "'" + record.string() + "' '" + pid_file.string() + "' </dev/null >/dev/null 2>&1 & " +
                      "while [ ! -s '" + pid_file.string() + "' ]; do sleep 0.01; done; ";
  enum class End { ByItself, Stop, TimeLimit };
  struct Case {
    const char* name;
    End end;
  } cases[] = {{"the program ends by itself", End::ByItself}, {"a stop", End::Stop}, {"the time limit", End::TimeLimit}};
  for (const auto& c : cases) {
    fs::remove(pid_file);
    ProcessSpec spec = sh(leave + (c.end == End::ByItself ? "exit 0" : "sleep 30"));
    spec.leftovers = ProcessSpec::Leftovers::LetGo;
    std::atomic<bool> cancel{false};
    std::thread stopper;
    if (c.end == End::TimeLimit) spec.timeout = 500ms;
    if (c.end == End::Stop) {
      spec.cancel = &cancel;
      stopper = std::thread([&] {
        wait_for_pid(pid_file);
        cancel = true;
      });
    }
    auto r = platform::run_process(spec);
    if (stopper.joinable()) stopper.join();
    int left = wait_for_pid(pid_file);
    ASSERT_GT(left, 0) << c.name;
    EXPECT_EQ(r.success(), c.end == End::ByItself) << c.name;
    EXPECT_LT(r.duration, 3s) << c.name;
    if (c.end == End::ByItself) {
      std::this_thread::sleep_for(300ms);  // well past the grace after which it would be killed
      EXPECT_TRUE(process_alive_now(left)) << c.name << ": what the program left was ended";
      ::kill(left, SIGKILL);
    } else {
      EXPECT_TRUE(gone_now(left)) << c.name << ": a stopped run left its leftover running";
    }
  }
}

TEST(RunProcess, NothingOfARunOutlivesItsCallerKilledOutright) {
  TempDir dir;
  auto child_file = dir / "child.pid";
  auto pid_file = dir / "grandchild.pid";
  pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    // The caller: a process that waits for a run and is then killed with SIGKILL.
    ProcessSpec spec = sh("echo $$ > '" + child_file.string() + "'; setsid sh -c \"echo \\$\\$ > '" +
                          pid_file.string() + "'; exec sleep 30\" & sleep 30");
    platform::run_process(spec);
    ::_exit(0);
  }
  int child = wait_for_pid(child_file), grandchild = wait_for_pid(pid_file);
  ::kill(caller, SIGKILL);
  ::waitpid(caller, nullptr, 0);
  ASSERT_GT(child, 0);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(process_ended(child));  // within about three seconds
  EXPECT_TRUE(process_ended(grandchild));
}

TEST(RunProcess, CancelFlagStopsTheRun) {
  std::atomic<bool> cancel{false};
  ProcessSpec spec = sh("echo started; sleep 30");
  spec.cancel = &cancel;
  spec.on_stdout_line = [&](std::string_view) { cancel = true; };
  auto r = platform::run_process(spec);
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.timed_out);
  EXPECT_LT(r.duration, 10s);
}

TEST(RunProcess, WorkingFolderEnvironmentAndNoInheritedDescriptors) {
  TempDir dir;
  ScopedEnv env({{"OSTRI_REMOVED", std::string("present")}});
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  ProcessSpec spec =
      sh("pwd; echo \"$OSTRI_SET\"; echo \"${OSTRI_REMOVED-unset}\"; "
         "test -e /proc/$$/fd/" +
         std::to_string(leaked) + " && echo leaked || echo clean");
  spec.cwd = dir.path();
  spec.env = {{"OSTRI_SET", "a b;c"}, {"OSTRI_REMOVED", std::nullopt}};
  auto r = platform::run_process(spec);
  ::close(leaked);
  EXPECT_EQ(r.out, dir.path().string() + "\na b;c\nunset\nclean\n");
}

TEST(RunProcess, RelativeProgramPathsResolveAgainstTheCallersFolder) {
  TempDir dir;
  make_executable(dir / "tools" / "hello", "#!/bin/sh\necho caller\n");
  make_executable(dir / "work" / "tools" / "hello", "#!/bin/sh\necho work\n");
  auto old = fs::current_path();
  fs::current_path(dir.path());
  ProcessSpec spec;
  spec.program = "./tools/hello";
  spec.cwd = dir / "work";
  auto r = platform::run_process(spec);
  // Without a folder of its own the program works in the caller's; a relative one is the
  // caller's too.
  auto in_caller = platform::run_process(sh("pwd"));
  ProcessSpec relative = sh("pwd");
  relative.cwd = "work";
  auto in_relative = platform::run_process(relative);
  fs::current_path(old);
  EXPECT_EQ(r.out, "caller\n");
  EXPECT_EQ(in_caller.out, fs::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(in_relative.out, fs::canonical(dir / "work").string() + "\n");
}

TEST(RunProcess, ArgumentsReachTheChildUntouched) {
  ProcessSpec spec;
  spec.program = "printf";
  spec.args = {"[%s]", "a b", "$(echo no)", "'q'", "", "*"};
  EXPECT_EQ(platform::run_process(spec).out, "[a b][$(echo no)]['q'][][*]");
}

TEST(FindOnPath, NeedsARunBitAndSplitsAtColons) {
  TempDir dir;
  make_executable(dir / "bin" / "tool", "#!/bin/sh\n");
  write_file(dir / "bin" / "plain", "#!/bin/sh\n");
  fs::create_directories(dir / "bin" / "folder");
  ScopedEnv env({{"PATH", "/no/such:" + (dir / "bin").string() + ":/usr/bin"}});
  EXPECT_EQ(platform::find_on_path("tool"), dir / "bin" / "tool");
  EXPECT_EQ(platform::find_on_path("plain"), std::nullopt);
  EXPECT_EQ(platform::find_on_path("folder"), std::nullopt);
  EXPECT_EQ(platform::find_on_path(""), std::nullopt);
  EXPECT_EQ(platform::find_on_path((dir / "bin" / "tool").string()), dir / "bin" / "tool");
}

TEST(SpawnDetached, StartsWithoutWaitingOrFailsWithTheSystemsText) {
  TempDir dir;
  auto script = dir / "mark";
  make_executable(script, "#!/bin/sh\nsleep 0.2\nprintf '%s|' \"$@\" > \"$0.out\"\n");
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::spawn_detached(script, {"one arg", "two"}), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 150ms);  // did not wait for the sleep
  for (int i = 0; i < 500 && read_file(dir / "mark.out").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(dir / "mark.out"), "one arg|two|");
  EXPECT_EQ(platform::spawn_detached(dir / "missing", {}), "No such file or directory");
  EXPECT_EQ(platform::spawn_detached("no-such-program-on-path-xyz", {}), "No such file or directory");
}

TEST(RunProcess, StandardOutputCanGoToTheLineCallbackAlone) {
  std::vector<std::string> lines;
  ProcessSpec spec = sh("printf 'a\\nb\\n'; printf 'kept' >&2");
  spec.keep_stdout = false;
  spec.on_stdout_line = [&](std::string_view l) { lines.emplace_back(l); };
  auto r = platform::run_process(spec);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kept");
}

TEST(SpawnDetached, QuietSendsBothOutputStreamsToNull) {
  TempDir dir;
  auto script = dir / "probe";
  // Writes where its standard output and error lead.
  make_executable(script, "#!/bin/sh\no=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
                          "printf '%s\\n%s\\n' \"$o\" \"$e\" > \"$0.out\"\n");
  EXPECT_EQ(platform::spawn_detached(script, {}, /*quiet=*/true), std::nullopt);
  for (int i = 0; i < 500 && read_file(dir / "probe.out").size() < 20; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(dir / "probe.out"), "/dev/null\n/dev/null\n");
}

// The lines of a stream handed over read by read: a line, its line end or a character may
// be cut anywhere between two reads (a pipe read, or one buffer of the reading thread).
TEST(OutputLines, ALineCutBetweenReadsArrivesWholeAndRepaired) {
  const std::string big(5u << 19, 'x');  // 2.5 MiB: longer than one read of the pipe
  auto pieces = [](const std::string& text, size_t size) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size(); at += size) out.push_back(text.substr(at, size));
    return out;
  };
  std::vector<std::string> big_reads = pieces(big + "\nafter\n", 1u << 20);
  const std::string dropped = platform::dropped_line_text(6);
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::vector<std::string> want;
    size_t max_line = 64u << 20;
  } cases[] = {
      {"a line over three reads", {"ab", "c", "d\ne\n"}, {"abcd", "e"}},
      {"a return cut from its line feed", {"x\r", "\ny\r\n"}, {"x", "y"}},
      {"a line feed opening a read", {"a", "\n", "\nb\n"}, {"a", "", "b"}},
      {"a character cut between reads", {"caf\xc3", "\xa9\n", "\xe4\xb8", "\xad\n"}, {"caf\xc3\xa9", "\xe4\xb8\xad"}},
      {"a bad byte, also in a line over reads", {"a\xff", "b\nc\xfe\n"}, {"a\xEF\xBF\xBD" "b", "c\xEF\xBF\xBD"}},
      {"a cut character left unfinished", {"z\xc3", "\n"}, {"z\xEF\xBF\xBD"}},
      // A read's whole lines are checked together: one bad line among good ones, and a bad
      // byte only in the unended line after them.
      {"one bad line among good ones in a read", {"ok\nb\xffx\n\xc3\xa9\n"}, {"ok", "b\xEF\xBF\xBDx", "\xc3\xa9"}},
      {"a bad byte after the read's last line feed", {"good\nbad\xff", "\n"}, {"good", "bad\xEF\xBF\xBD"}},
      {"the last line unended, over two reads", {"a\nb", "c"}, {"a", "bc"}},
      {"a line longer than a read", big_reads, {big, "after"}},
      {"a line past the limit only across reads", {"12345", "678\nok\n"}, {dropped, "ok"}, 6},
      {"a line past the limit in one read, then one of the limit", {"1234567\n", "123", "456\n"}, {dropped, "123456"}, 6},
      {"a line past the limit ending the stream", {"ok\n1234", "567"}, {"ok", dropped}, 6},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    platform::detail::LineSplitter split(nullptr, 0, [&](std::string_view l) { lines.emplace_back(l); }, c.max_line,
                                         /*repair_utf8=*/true);
    for (const std::string& r : c.reads) split.take(r.data(), r.size());
    split.finish();
    EXPECT_EQ(lines, c.want) << c.what;
  }
}

// Standard output with a line callback is read on a thread of its own: many reads queue up
// in order, a line longer than a read comes whole, and the run still ends when what the
// program left behind holds the pipe open (the thread is woken, not waited for).
TEST(RunProcess, ALineCallbackGetsEveryLineInOrderAcrossManyReads) {
  std::vector<std::string> lines;
  size_t reads = 0;
  ProcessSpec spec = sh("seq 1 400000; head -c 3000000 /dev/zero | tr '\\0' y; echo; echo end");
  spec.keep_stdout = false;
  spec.on_stdout_line = [&](std::string_view l) { lines.emplace_back(l); };
  spec.on_stdout_read = [&] { ++reads; };
  auto r = platform::run_process(spec);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(lines.size(), 400002u);
  bool in_order = true;
  for (size_t i = 0; i < 400000; ++i) in_order = in_order && lines[i] == std::to_string(i + 1);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(lines[400000], std::string(3000000, 'y'));
  EXPECT_EQ(lines[400001], "end");
  EXPECT_GT(reads, 1u);
}

// A read's callback may pass on the views its lines gave (the plain agent runner appends a
// read's lines at once). Lines read without the reading thread (when no thread can be made:
// here, address space is short of a thread's stack) include some from the splitter's own
// room — two repaired lines in one read — which must still show their bytes then. Each
// margin of address space runs out at another step; a run that cannot start is fine, one
// that ends the program is not.
TEST(RunProcess, LineViewsStandUntilTheReadsCallbackWhereverResourcesRunOut) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory leaves no room for an address-space limit "
                  "(scripts/test runs this on the plain build)";
#endif
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failures = 0, ran = 0;
    for (int mib = 0; mib < 24; ++mib) {
      std::vector<std::pair<std::string_view, std::string>> seen;
      seen.reserve(16);
      ProcessSpec spec;
      spec.program = "/bin/sh";
      spec.args = {"-c", "printf 'one\\n\\141\\377x\\n\\142\\376y\\ntwo\\n'"};
      spec.timeout = 20s;
      spec.keep_stdout = false;
      spec.repair_stdout_utf8 = true;
      spec.on_stdout_line = [&](std::string_view l) { seen.emplace_back(l, std::string(l)); };
      spec.on_stdout_read = [&] {
        for (const auto& [view, copy] : seen) failures += view != copy;
        seen.clear();
      };
      size_t pages = 0;
      std::ifstream("/proc/self/statm") >> pages;
      struct rlimit old {};
      ::getrlimit(RLIMIT_AS, &old);
      struct rlimit lim = old;
      lim.rlim_cur = pages * 4096 + static_cast<rlim_t>(mib) * (1u << 20);
      ::setrlimit(RLIMIT_AS, &lim);
      try {
        ran += platform::run_process(spec).started;
      } catch (const std::bad_alloc&) {  // short of memory before the run began
      }
      ::setrlimit(RLIMIT_AS, &old);
    }
    ::_exit(failures == 0 && ran > 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RunProcess, ALeftoverHoldingStandardOutputDoesNotHoldTheLineReader) {
  TempDir dir;
  auto pid_file = dir / "left.pid";
  std::vector<std::string> lines;
  ProcessSpec spec = sh("echo first; sleep 30 & echo $! > '" + pid_file.string() + "'; echo last; exit 0");
  spec.leftovers = ProcessSpec::Leftovers::LetGo;
  spec.on_stdout_line = [&](std::string_view l) { lines.emplace_back(l); };
  auto r = platform::run_process(spec);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "last"}));
  if (int left = wait_for_pid(pid_file)) ::kill(left, SIGKILL);
}

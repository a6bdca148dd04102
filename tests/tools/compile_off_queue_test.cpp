// Compiles through the test host's HTTP road with more than one client: while a compile runs,
// every other command is answered (not held until the compile ends); compiles of one project take turns, compiles of
// two projects run side by side; ending the host stops a compile's programs.
#include "core/documents.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>

#include <future>
#include <thread>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// A compile that keeps pdflatex busy for about a second per 2.5 million rounds here.
std::string busy_loop(long rounds) {
  return "\\count255=0 \\loop\\advance\\count255 by 1 \\ifnum\\count255<" + std::to_string(rounds) + " \\repeat\n";
}

std::string document(const std::string& body) {
  return "\\documentclass{article}\n\\begin{document}\n" + body + "\\end{document}\n";
}

struct Answer {
  Json value;  // the tool's envelope; null when the call got no answer
  Clock::duration took{};
};

// One dispatch_tool call on a client of its own, so calls can run side by side.
Answer call_tool_over_http(int port, const std::string& name, Json arguments) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(300, 0);
  auto start = Clock::now();
  auto res = client.Post("/invoke/dispatch_tool", Json{{"name", name}, {"arguments", std::move(arguments)}}.dump(),
                         "application/json");
  Answer a;
  a.took = Clock::now() - start;
  if (res && res->status == 200) a.value = Json::parse(res->body);
  return a;
}

Answer invoke_over_http(int port, const std::string& command, Json args) {
  httplib::Client client("127.0.0.1", port);
  auto start = Clock::now();
  auto res = client.Post("/invoke/" + command, args.dump(), "application/json");
  Answer a;
  a.took = Clock::now() - start;
  if (res && res->status == 200) a.value = Json::parse(res->body);
  return a;
}

std::future<Answer> compile_async(int port, const fs::path& pdf) {
  return std::async(std::launch::async, [port, pdf] {
    return call_tool_over_http(port, "compile_latex", Json{{"path", pdf.string()}, {"engine", "pdflatex"}});
  });
}

long long ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

bool gone_within(const fs::path& folder, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (processes_working_in(folder).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return processes_working_in(folder).empty();
}

struct HostProject {
  TempDir data, dir;
  fs::path root = fs::canonical(dir.path()) / "proj";
  fs::path pdf = root / "main.pdf";
  HostServer host{data.path()};
  explicit HostProject(const std::string& main_tex) {
    write_file(root / "main.tex", main_tex);
    write_file(pdf, "");
  }
  ~HostProject() {
    host.send_signal(SIGTERM);
    host.wait_exit(30s);
  }
};

}  // namespace

TEST(CompileOffTheQueue, OtherCommandsAreAnsweredAtOnceWhileALongCompileRuns) {
  HostProject p(document("First page.\n\\newpage\nThe line looked up on the second page.\n\\newpage\nThird.\n\\input{work}\n"));
  write_file(p.root / "work.tex", "");
  int port = p.host.port();
  ASSERT_GT(port, 0);
  Json first = call_tool_over_http(port, "compile_latex", Json{{"path", p.pdf.string()}}).value;
  ASSERT_EQ(first["structuredContent"]["ok"], true) << first.dump();
  Json where{{"path", p.pdf.string()}, {"relPath", "main.tex"}, {"line", 5}, {"column", 1}};
  Json idle_sync = call_tool_over_http(port, "synctex_forward", where).value["structuredContent"];
  ASSERT_EQ(idle_sync["found"], true) << idle_sync.dump();
  ASSERT_EQ(idle_sync["page"], 2);

  // About 20 s of compiling; the questions come 2 s into it.
  write_file(p.root / "work.tex", busy_loop(45000000));
  auto compile = compile_async(port, p.pdf);
  ASSERT_TRUE(wait_for_process_in(p.root, 30s));
  std::this_thread::sleep_for(2s);

  // Each is answered while the compile still runs (how fast is bench/compile's business).
  auto still_compiling = [&] { return compile.wait_for(0s) != std::future_status::ready; };
  Answer meta = invoke_over_http(port, "stat_pdf_meta", Json{{"path", p.pdf.string()}});
  EXPECT_TRUE(still_compiling()) << "stat_pdf_meta waited " << ms(meta.took) << " ms";
  EXPECT_EQ(meta.value["name"], "main.pdf");

  Answer saved = call_tool_over_http(
      port, "write_tex_file", Json{{"path", p.pdf.string()}, {"relPath", "notes.tex"}, {"content", "typed during the compile"}, {"createNew", true}});
  EXPECT_TRUE(still_compiling()) << "write_tex_file waited " << ms(saved.took) << " ms";
  EXPECT_EQ(saved.value["structuredContent"]["saved"], true) << saved.value.dump();
  EXPECT_EQ(read_file(p.root / "notes.tex"), "typed during the compile");

  // SyncTeX answers from the last complete SyncTeX file, not from the one being written.
  Answer sync = call_tool_over_http(port, "synctex_forward", where);
  EXPECT_TRUE(still_compiling()) << "synctex_forward waited " << ms(sync.took) << " ms";
  EXPECT_EQ(sync.value["structuredContent"], idle_sync);

  ASSERT_EQ(compile.wait_for(300s), std::future_status::ready);
  Json done = compile.get().value["structuredContent"];
  EXPECT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["pdfUpdated"], true);
  EXPECT_EQ(done["errors"], Json::array());
  EXPECT_GT(done["durationMs"].get<long long>(), 3000) << "the compile ran long";
  EXPECT_NE(done["logTail"].get<std::string>().find("Output written on main.pdf (3 pages"), std::string::npos);
}

TEST(CompileOffTheQueue, AWriteThatFixesALoopLandsAtOnceAndEndingTheHostStopsTheLoop) {
  struct Case {
    std::string name;
    bool by_restart;  // restart_app, else SIGTERM
  } cases[] = {{"restart_app", true}, {"a termination signal", false}};
  for (const auto& c : cases) {
    HostProject p(document("\\def\\a{\\a}\\a\n"));
    int port = p.host.port();
    ASSERT_GT(port, 0);
    auto compile = compile_async(port, p.pdf);
    // TeX is inside the loop once it holds main.tex open.
    ASSERT_TRUE(wait_for_file_held_open(p.root, p.root / "main.tex", 60s)) << c.name;

    std::string fixed = document("Fixed.\n");
    Answer saved = call_tool_over_http(port, "write_tex_file", Json{{"path", p.pdf.string()}, {"relPath", "main.tex"}, {"content", fixed}});
    EXPECT_EQ(saved.value["structuredContent"]["saved"], true) << c.name;
    EXPECT_EQ(read_file(p.root / "main.tex"), fixed) << c.name;
    // Answered while the loop runs on: the write never waited behind the compile.
    EXPECT_FALSE(processes_working_in(p.root).empty()) << c.name << ": the loop still runs";
    EXPECT_NE(compile.wait_for(0s), std::future_status::ready) << c.name;

    if (c.by_restart) {
      std::thread([port] { call_tool_over_http(port, "restart_app", Json::object()); }).detach();
      EXPECT_EQ(p.host.wait_exit(30s), 0) << c.name;
    } else {
      p.host.send_signal(SIGTERM);
      EXPECT_EQ(p.host.wait_exit(30s), 128 + SIGTERM) << c.name;
    }
    EXPECT_TRUE(gone_within(p.root, 5s)) << c.name << ": the looping TeX outlived the host";
    ASSERT_EQ(compile.wait_for(30s), std::future_status::ready) << c.name;
  }
}

namespace {

// Samples how many programs work in each folder while `running` is not ready; gives the
// most seen at one moment in each, and in all of them together.
struct Overlap {
  std::vector<size_t> most_in_each;
  size_t most_together = 0;
};

Overlap watch(const std::vector<fs::path>& folders, const std::vector<std::future<Answer>*>& running) {
  Overlap o;
  o.most_in_each.assign(folders.size(), 0);
  auto all_done = [&] {
    for (auto* f : running)
      if (f->wait_for(0s) != std::future_status::ready) return false;
    return true;
  };
  while (!all_done()) {
    size_t together = 0;
    for (size_t i = 0; i < folders.size(); ++i) {
      size_t n = processes_working_in(folders[i]).size();
      o.most_in_each[i] = std::max(o.most_in_each[i], n);
      together += n;
    }
    o.most_together = std::max(o.most_together, together);
    std::this_thread::sleep_for(10ms);
  }
  return o;
}

}  // namespace

TEST(CompileOffTheQueue, CompilesOfOneProjectTakeTurnsAndTwoProjectsRunSideBySide) {
  HostProject p(document("One.\n" + busy_loop(8000000)));
  int port = p.host.port();
  ASSERT_GT(port, 0);
  fs::path other_root = p.root.parent_path() / "other";
  write_file(other_root / "main.tex", document("Other.\n" + busy_loop(8000000)));
  fs::path other_pdf = write_file(other_root / "main.pdf", "");

  auto a = compile_async(port, p.pdf);
  auto b = compile_async(port, p.pdf);
  Overlap same = watch({p.root}, {&a, &b});
  EXPECT_EQ(same.most_in_each[0], 1u) << "two compiles of one project overlapped";
  for (auto* f : {&a, &b}) EXPECT_EQ(f->get().value["structuredContent"]["ok"], true);

  auto c = compile_async(port, p.pdf);
  auto d = compile_async(port, other_pdf);
  Overlap apart = watch({p.root, other_root}, {&c, &d});
  EXPECT_EQ(apart.most_together, 2u) << "two projects did not compile side by side";
  for (auto* f : {&c, &d}) EXPECT_EQ(f->get().value["structuredContent"]["ok"], true);
}

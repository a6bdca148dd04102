/*
 * Covers finding a TeX program on disk and running it, with small scripts in place of the real
 * programs. The search gets its folders as an argument, while PATH and the scripts' settings go
 * through the environment, which the whole process shares and which must be set before the call
 * under test. A run gives back the exit code, the text of both streams and whether it timed out,
 * or an error if the program could not be started.
 */
#include "latex/tex_programs.hpp"

#include "../tools/latex_test_util.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

using namespace testing_support;
using latex_test::FakeTexOnPath;
namespace fs = std::filesystem;

namespace {

// The owner's execute bit is what makes the file count as a program; the search passes over the
// 2025 file below, which is written without this helper.
void executable(const fs::path& p) {
  write_file(p, "#!/bin/sh\n");
  fs::permissions(p, fs::perms::owner_all);
}

std::string folder_of(const std::optional<latex::ProgramLocation>& loc) { return loc ? loc->folder : "<none>"; }

}  // namespace

TEST(FindTexBinary, PathThenNewestTexLiveYearThenTinyTex) {
  TempDir dir;
  const char* name = "ostri-tex-probe";
  // The roots point into the temporary folder, so TeX installed on the machine in its usual places
  // has no influence.
  latex::TexSearchRoots roots{dir / "texlive", dir / "tinytex"};
  EXPECT_FALSE(latex::find_tex_binary_in(name, roots));

  // TinyTeX comes last: this copy is found while it is the sole one and stays in place when the
  // TeX Live folders below take over.
  executable(dir / "tinytex/bin/x86_64-linux" / name);
  EXPECT_EQ(folder_of(latex::find_tex_binary_in(name, roots)), (dir / "tinytex/bin/x86_64-linux").string());

  executable(dir / "texlive/2023/bin/x86_64-linux" / name);
  executable(dir / "texlive/2024/bin/x86_64-linux" / name);
  fs::create_directories(dir / "texlive/texmf-local");
  // The newest year has the name but cannot be run, and "texmf-local" is not a year, so 2024 is
  // the answer.
  write_file(dir / "texlive/2025/bin/x86_64-linux" / name, "not executable");
  auto hit = latex::find_tex_binary_in(name, roots);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->program, dir / "texlive/2024/bin/x86_64-linux" / name);
  EXPECT_EQ(hit->folder, (dir / "texlive/2024/bin/x86_64-linux").string());

  // PATH wins over every fixed folder; an entry that names a file is passed over.
  write_file(dir / "a-file", "");
  executable(dir / "onpath" / name);
  FakeTexOnPath env(dir / "unused", {});
  // The old PATH stays at the end so that ordinary programs can still be found.
  env.set("PATH", (dir / "a-file").string() + ":" + (dir / "onpath").string() + ":" + std::getenv("PATH"));
  EXPECT_EQ(folder_of(latex::find_tex_binary_in(name, roots)), (dir / "onpath").string());
}

TEST(RunSubprocessText, EnvironmentAndArguments) {
  TempDir dir;
  FakeTexOnPath env(dir / "bin", {"pdflatex"});
  env.set("TEX_FAKE_RECORD", (dir / "record").string());
  env.set("openout_any", "a");
  fs::create_directories(dir / "work");
  auto r = latex::run_subprocess_text(dir / "bin/pdflatex", {"a b", "-x"}, dir / "work", "/tool/folder");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->output, "fake pdflatex ran\n");
  // "a b" arrives as one argument, so no shell splits it. openout_any is "p" although the parent
  // has "a": the run sets its own value for the child. Standard input is empty, and the tool
  // folder is first on PATH.
  EXPECT_EQ(read_file(dir / "record"), "program=pdflatex\ncwd=" + (dir / "work").string() +
                                           "\narg=a b\narg=-x\nopenout_any=p\npath_head=/tool/folder\nstdin=\nend\n");

  // An empty tool folder leaves PATH as it is.
  fs::remove(dir / "record");
  ASSERT_TRUE(latex::run_subprocess_text(dir / "bin/pdflatex", {}, dir / "work", ""));
  EXPECT_NE(read_file(dir / "record").find("path_head=" + (dir / "bin").string() + "\n"), std::string::npos);
}

TEST(RunSubprocessText, OutputForms) {
  TempDir dir;
  FakeTexOnPath env(dir / "bin", {"pdflatex"});
  env.set("TEX_FAKE_MODE", "stderr-only");
  auto r = latex::run_subprocess_text(dir / "bin/pdflatex", {}, dir.path(), "");
  ASSERT_TRUE(r);
  // Standard output comes first, then a newline and standard error, which explains the leading
  // newline when the first is empty. With nothing on standard error no newline is added, as the
  // run in the test before shows.
  EXPECT_EQ(r->output, "\nonly on stderr\n");

  auto missing = latex::run_subprocess_text(dir / "bin/nothing-here", {}, dir.path(), "");
  ASSERT_FALSE(missing);
  // rfind with position 0 is a test for a prefix; the rest of the message is left open.
  EXPECT_EQ(missing.error().rfind("Failed spawning " + (dir / "bin/nothing-here").string() + ": ", 0), 0u);
}

TEST(RunSubprocessText, ManyMegabytesOnBothStreamsComeBackWhole) {
  TempDir dir;
  // Both streams are written at the same time, far beyond what a pipe holds. Reading one to its
  // end before the other would leave the script stuck on the full pipe.
  fs::path script = write_file(dir / "noisy", "#!/bin/sh\nhead -c 3000000 /dev/zero | tr '\\0' e >&2 &\n"
                                               "head -c 3000000 /dev/zero | tr '\\0' o\nwait\n");
  fs::permissions(script, fs::perms::owner_all);
  auto r = latex::run_subprocess_text(script, {}, dir.path(), "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output.size(), 6000001u);
  // Output is 3000000 times 'o', a newline and 3000000 times 'e'. Position 2999998 is the second
  // last 'o', so four characters span the join.
  EXPECT_EQ(r->output.substr(2999998, 4), "oo\ne");
}

TEST(RunSubprocessText, ALoopingProgramIsStoppedWithItsGroup) {
  TempDir dir;
  FakeTexOnPath env(dir / "bin", {"pdflatex"});
  env.set("TEX_FAKE_MODE", "loop");
  env.set("TEX_FAKE_RECORD", (dir / "child.pid").string());
  auto r = latex::run_subprocess_text(dir / "bin/pdflatex", {}, dir.path(), "", std::chrono::milliseconds(1500));
  // A timeout still yields a result rather than an error; timed_out tells it apart.
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  pid_t child = std::stoi(read_file(dir / "child.pid"));
  // The grandchild belonged to the killed group; give the kernel a moment to reap it.
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    // Signal 0 sends nothing and just asks whether the process exists. A killed process nobody has
    // collected yet still exists, so state Z in its stat entry also counts as gone.
    gone = ::kill(child, 0) != 0 || read_file("/proc/" + std::to_string(child) + "/stat").find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone);
}

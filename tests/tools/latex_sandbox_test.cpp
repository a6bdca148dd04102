// test_compile_proposal: a proposed text compiled in a private copy of the project.
#include "latex_test_util.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace testing_support;
using namespace latex_test;
namespace fs = std::filesystem;

namespace {

// Compiles proposed texts with test_compile_proposal and checks that the project itself stays as
// it was. The project's files, as a map from relative path to content, and the list of sandbox
// entries in the temp folder are recorded before the calls and compared again after them. A file
// that was added, removed or changed, or a copy left behind, therefore shows up as a difference. A
// second test covers the calls that never get as far as compiling.
std::map<std::string, std::string> snapshot_tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = read_file(e.path());
  return files;
}

// rfind with position 0 matches only at the start of the name, so this picks entries by prefix.
std::vector<std::string> sandboxes() {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(fs::temp_directory_path()))
    if (e.path().filename().string().rfind("twv_sbx_", 0) == 0) out.push_back(e.path().string());
  return out;
}

}  // namespace

TEST(TestCompileProposal, CompilesACopyAndLeavesTheProjectAlone) {
  TempDir data, dir;
  fs::path root = dir / "proj";
  // The main file inputs a chapter that the project does not have. The compile can succeed only if
  // the proposed text was placed in the copy, in a folder made for it.
  write_file(root / "main.tex",
             "\\documentclass{article}\n\\begin{document}\n\\input{chapters/new-section}\n\\end{document}\n");
  write_file(root / "main.pdf", "old pdf");
  write_file(root / "node_modules/huge.tex", "\\undefined");
  write_file(root / ".git/config", "x");
  auto before = snapshot_tree(root);
  auto before_sandboxes = sandboxes();
  auto st = make_state(data.path());
  auto call = [&](Json args) {
    args["path"] = (root / "main.pdf").string();
    return call_tool(st, "test_compile_proposal", args);
  };

  Json ok = call({{"relPath", "chapters/new-section.tex"}, {"content", "Fresh text."}});
  EXPECT_EQ(ok["content"][0]["text"], "Sandbox check ok=true") << ok.dump(1);
  EXPECT_EQ(ok["structuredContent"]["ok"], true);
  // The updated PDF is the one in the copy; the tree comparison at the end shows that the
  // project's main.pdf still holds "old pdf".
  EXPECT_EQ(ok["structuredContent"]["pdfUpdated"], true);

  // The same missing chapter, now with an undefined command. The unknown engine name is not
  // refused: the answer reports pdflatex.
  Json bad = call({{"relPath", "chapters/new-section.tex"}, {"content", "\\nosuchcommand"}, {"engine", "wasm"}});
  EXPECT_EQ(bad["content"][0]["text"], "Sandbox check ok=false");
  EXPECT_EQ(bad["structuredContent"]["engine"], "pdflatex");
  ASSERT_EQ(bad["structuredContent"]["errors"].size(), 1u);
  // The error names the file relative to the project, not by its place in the sandbox.
  EXPECT_EQ(bad["structuredContent"]["errors"][0]["file"], "chapters/new-section.tex");

  // The main file itself replaced in the copy only.
  Json main = call({{"relPath", "main.tex"}, {"content", std::string(kArticle)}});
  EXPECT_EQ(main["structuredContent"]["ok"], true);

  // One comparison after all three calls covers the successful, the failing and the main-file
  // compile alike.
  EXPECT_EQ(snapshot_tree(root), before);
  EXPECT_EQ(sandboxes(), before_sandboxes);
}

TEST(TestCompileProposal, Refusals) {
  TempDir data, dir;
  write_file(dir / "main.tex", kArticle);
  write_file(dir / "main.pdf", "");
  write_file(dir / "lonely/a.pdf", "");
  auto st = make_state(data.path());
  // A path that leaves the project, an extension that is not accepted and an empty string all get
  // the same message.
  for (const char* rel : {"../outside.tex", "notes.docx", ""}) {
    Json r = call_tool(st, "test_compile_proposal", {{"path", (dir / "main.pdf").string()}, {"relPath", rel}});
    EXPECT_EQ(r["isError"], true);
    EXPECT_EQ(r["structuredContent"], (Json{{"error", "Invalid relPath."}})) << rel;
  }
  // Here relPath is left out altogether, which is not refused as the empty string is. The folder
  // holds a PDF but no .tex file, and that outcome comes back as an error text without the isError
  // flag.
  Json none = call_tool(st, "test_compile_proposal", {{"path", (dir / "lonely/a.pdf").string()}});
  EXPECT_FALSE(none.contains("isError"));
  EXPECT_EQ(none["content"][0]["text"], "No main .tex file found.");
  EXPECT_EQ(none["structuredContent"]["error"], "No main .tex file found.");
  Json missing = call_tool(st, "test_compile_proposal", {{"path", (dir / "x.pdf").string()}});
  EXPECT_EQ(missing["structuredContent"]["error"], "Invalid PDF path.");
  EXPECT_EQ(missing["isError"], true);
}

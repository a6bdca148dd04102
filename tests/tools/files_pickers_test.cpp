/*
 * Tests the tools that let a user pick a file or folder, and the one that finds the PDF for a
 * LaTeX source. The native dialog is replaced by ScriptedDialogs, which hands out prepared answers
 * and keeps the requests it received. A chosen PDF opens directly, while a chosen .tex leads to
 * the PDF beside it or, failing that, to a compile. The tests then check the reply, the workspace
 * and current PDF in memory, and the stored state document. Several of them run LaTeX and need it
 * installed.
 */
#include "files/pickers.hpp"
#include "files_test_util.hpp"

#include <gtest/gtest.h>

using namespace files_test;
using testing_support::call_tool;
using testing_support::make_state;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

const char* kDoc = "\\documentclass{article}\n\\begin{document}\nHello.\n\\end{document}\n";
// Compiles without error but ships no page, so no PDF is written.
const char* kEmptyDoc = "\\documentclass{article}\n\\begin{document}\n\\end{document}\n";

struct PickFixture : ::testing::Test {
  TempDir data, ws;
  std::shared_ptr<platform::ScriptedDialogs> dialogs;
  state::SharedState st;

  // Builds a new state along with the new script. Call it before setting the current PDF or
  // workspace, as values set on the earlier state are lost; files already in the data folder
  // remain.
  void answers(std::vector<std::string> lines) {
    dialogs = std::make_shared<platform::ScriptedDialogs>(std::move(lines));
    st = make_state(data.path(), std::nullopt, dialogs);
  }
  // Starts with an empty script, so st is usable in tests that never open a dialog.
  void SetUp() override { answers({}); }
};

TEST_F(PickFixture, CancelChangesNothingAndTheDialogStartsAtTheCurrentPdf) {
  fs::path a = pdf_at(ws / "a.pdf");
  answers({"cancel"});
  st->current_pdf.set(key(a));
  st->workspace_folder.set(key(ws.path()));
  // The whole reply is compared: cancelling gives no text content and no error flag.
  EXPECT_EQ(call_tool(st, "pick_local_file"), (Json{{"structuredContent", {{"cancelled", true}}}}));
  auto requests = dialogs->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.title, "Open PDF or LaTeX File \u2014 Tavrin");
  ASSERT_EQ(req.filters.size(), 1u);
  EXPECT_EQ(req.filters[0].name, "PDF & LaTeX Files");
  EXPECT_EQ(req.filters[0].extensions, (std::vector<std::string>{"pdf", "tex"}));
  EXPECT_EQ(req.start_dir, ws.path());
  EXPECT_EQ(st->workspace_folder.get(), key(ws.path()));
  // A cancelled dialog writes no state file at all.
  EXPECT_FALSE(fs::exists(data / "state.json"));
}

// The workspace stays open when the chosen file lies inside it or when keepWorkspace is true.
// Otherwise it is closed both in memory and in the stored document.
TEST_F(PickFixture, InsideTheWorkspaceKeepsItOutsideClosesIt) {
  TempDir parent;
  // Paper is a plain text prefix of Paper2, so a test for "inside" that only compared leading
  // characters would wrongly accept b.pdf.
  fs::path paper = parent / "Paper", paper2 = parent / "Paper2";
  fs::path inside = pdf_at(paper / "sub/a.pdf"), outside = pdf_at(paper2 / "b.pdf");
  struct Case {
    fs::path chosen;
    bool keep_arg;
    bool kept;
  } cases[] = {{inside, false, true}, {outside, true, true}, {outside, false, false}};
  for (const auto& c : cases) {
    answers({c.chosen.string()});
    write_state(data.path(), {{"last_workspace_folder", key(paper)}, {"search_roots", {key(paper)}}});
    // The trailing slash must not spoil the inside test for sub/a.pdf.
    st->workspace_folder.set(key(paper) + "/");
    // The string "true" must not count as the boolean. With it, the outside file of the third case
    // closes the workspace.
    Json args = c.keep_arg ? Json{{"keepWorkspace", true}} : Json{{"keepWorkspace", "true"}};
    Json r = call_tool(st, "pick_local_file", args);
    ASSERT_FALSE(r.contains("isError")) << r.dump();
    EXPECT_EQ(r["content"][0]["text"].get<std::string>().rfind("Opened ", 0), 0u);
    EXPECT_EQ(r["structuredContent"]["path"], key(c.chosen));
    EXPECT_EQ(r["structuredContent"].contains("keepWorkspace"), c.kept) << c.chosen;
    Json doc = read_state(data.path());
    EXPECT_EQ(doc.contains("last_workspace_folder"), c.kept) << c.chosen;
    EXPECT_EQ(st->workspace_folder.get().has_value(), c.kept);
    // The chosen file's folder moves ahead of the root that was stored before.
    EXPECT_EQ(doc["search_roots"][0], key(c.chosen.parent_path()));
  }
}

TEST_F(PickFixture, TexBesideItsPdfOpensThatPdfWithoutCompiling) {
  // This text could not compile, so a successful reply already means the existing PDF was used.
  // The unchanged time and the absent log confirm it.
  write_file(ws / "paper.tex", "not even LaTeX");
  fs::path pdf = pdf_at(ws / "paper.pdf", 500);
  answers({(ws / "paper.tex").string()});
  Json r = call_tool(st, "pick_local_file", {{"keepWorkspace", true}});
  EXPECT_EQ(r["structuredContent"]["path"], key(pdf));
  EXPECT_EQ(r["structuredContent"]["keepWorkspace"], true);
  EXPECT_EQ(r["structuredContent"]["mtime"], 500.0);
  EXPECT_FALSE(fs::exists(ws / "paper.log"));
}

TEST_F(PickFixture, TexWithoutPdfIsCompiledFirst) {
  write_file(ws / "notes.tex", kDoc);
  answers({(ws / "notes.tex").string()});
  Json r = call_tool(st, "pick_local_file");
  ASSERT_FALSE(r.contains("isError")) << r.dump();
  EXPECT_EQ(r["structuredContent"]["path"], key(ws / "notes.pdf"));
  EXPECT_EQ(testing_support::read_file(ws / "notes.pdf").substr(0, 5), "%PDF-");
  // A PDF made by the compile is opened like a picked one: it becomes current and is recorded as
  // last.
  EXPECT_EQ(read_state(data.path())["last_pdf"], key(ws / "notes.pdf"));
  EXPECT_EQ(st->current_pdf.get(), key(ws / "notes.pdf"));
}

// The source lies outside /some/folder, so a successful pick would have closed that workspace.
// Closing must therefore wait until there is a PDF to open, or a failed compile would cost the
// user the workspace.
TEST_F(PickFixture, CompileWithoutPdfIsAnErrorAndKeepsTheWorkspace) {
  write_file(ws / "empty.tex", kEmptyDoc);
  answers({(ws / "empty.tex").string()});
  write_state(data.path(), {{"last_workspace_folder", "/some/folder"}});
  st->workspace_folder.set("/some/folder");
  Json r = call_tool(st, "pick_local_file");
  EXPECT_EQ(r["isError"], true) << r.dump();
  EXPECT_EQ(r["structuredContent"]["error"], r["content"][0]["text"]);
  EXPECT_FALSE(fs::exists(ws / "empty.pdf"));
  EXPECT_EQ(st->workspace_folder.get(), "/some/folder");
  EXPECT_EQ(read_state(data.path())["last_workspace_folder"], "/some/folder");
}

TEST_F(PickFixture, ResolveRefusesMissingAndOtherFiles) {
  fs::path bib = write_file(ws / "refs.bib", "x");
  fs::path none = write_file(ws / "README", "x");
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {ws / "gone.pdf", "File not found: " + (ws / "gone.pdf").string()},
      {ws.path(), "File not found: " + key(ws.path())},
      {bib, "Unsupported file type: .bib"},
      {none, "Unsupported file type: "},
  };
  for (const auto& c : cases) {
    // Called directly, without a dialog, since these checks depend on the path alone.
    Json r = files::resolve_or_compile_selected_path(*st, c.path);
    EXPECT_EQ(r["isError"], true);
    EXPECT_EQ(r["structuredContent"], (Json{{"error", c.error}}));
  }
}

TEST_F(PickFixture, PickFolderOnlyReportsTheChoice) {
  fs::path a = pdf_at(ws / "a.pdf");
  TempDir chosen;
  // The two answers are used up in order, the folder by the first call and the cancel by the
  // second.
  answers({chosen.path().string(), "cancel"});
  st->current_pdf.set(key(a));
  Json r = call_tool(st, "pick_local_folder", {{"title", "Pick something"}});
  EXPECT_EQ(r, (Json{{"structuredContent", {{"cancelled", false}, {"folderPath", key(chosen.path())}}}}));
  EXPECT_EQ(call_tool(st, "pick_local_folder"), (Json{{"structuredContent", {{"cancelled", true}}}}));
  // Both requests carry the fixed title, so the title argument of the first call was ignored. Both
  // start in the folder of the current PDF.
  for (const auto& req : dialogs->requests()) {
    EXPECT_EQ(req.title, "Choose Workspace Folder \u2014 Tavrin");
    EXPECT_EQ(req.start_dir, ws.path());
  }
  // The choice is only returned; opening it as a workspace is left to the caller.
  EXPECT_EQ(st->workspace_folder.get(), std::nullopt);
  EXPECT_FALSE(fs::exists(data / "state.json"));
}

// Passes the source path straight to open_local_tex_path, so the empty dialog script from SetUp is
// enough.
struct TexPathFixture : PickFixture {
  Json open_tex(const fs::path& p) { return call_tool(st, "open_local_tex_path", {{"absPath", p.string()}}); }
};

TEST_F(TexPathFixture, FindsThePdfInSearchOrder) {
  // notes.tex is its own main file, so main.pdf at the root is taken.
  write_file(ws / "main.tex", kDoc);
  write_file(ws / "notes.tex", kDoc);
  fs::path main_pdf = pdf_at(ws / "main.pdf");
  Json r = open_tex(ws / "notes.tex");
  EXPECT_EQ(r, (Json{{"structuredContent", {{"pdfPath", key(main_pdf)}, {"relPath", "notes.tex"}}}}));
  EXPECT_EQ(st->current_pdf.get(), key(main_pdf));
  EXPECT_FALSE(fs::exists(data / "state.json"));  // found PDFs are not recorded here

  TempDir other;
  write_file(other / "paper.tex", kDoc);
  // A .bib file cannot be compiled itself, yet it still leads to the PDF of the project it sits
  // in.
  fs::path bib = write_file(other / "refs.bib", "@book{x}");
  fs::path paper_pdf = pdf_at(other / "paper.pdf");
  EXPECT_EQ(open_tex(bib)["structuredContent"]["pdfPath"], key(paper_pdf));
  EXPECT_EQ(open_tex(bib)["structuredContent"]["relPath"], "refs.bib");
}

// Neither chapter.pdf nor main.pdf exists, so the newest PDF in the folder wins, 200 over 100. The
// absent chapter.pdf shows that this is tried before any compile.
TEST_F(TexPathFixture, FallsBackToTheNewestPdfBesideTheSource) {
  write_file(ws / "chapter.tex", kDoc);
  pdf_at(ws / "old.pdf", 100);
  fs::path newer = pdf_at(ws / "new.pdf", 200);
  EXPECT_EQ(open_tex(ws / "chapter.tex")["structuredContent"]["pdfPath"], key(newer));
  EXPECT_FALSE(fs::exists(ws / "chapter.pdf"));
}

TEST_F(TexPathFixture, CompilesAsALastResortAndReportsFailures) {
  write_file(ws / "solo.tex", kDoc);
  Json r = open_tex(ws / "solo.tex");
  EXPECT_EQ(r, (Json{{"structuredContent", {{"pdfPath", key(ws / "solo.pdf")}, {"relPath", "solo.tex"}}}}));
  // Unlike a PDF that was merely found, a freshly compiled one is recorded in the stored state.
  EXPECT_EQ(read_state(data.path())["last_pdf"], key(ws / "solo.pdf"));

  TempDir bare;
  fs::path bib = write_file(bare / "refs.bib", "x");
  // With no PDF in the folder and no .tex to compile, nothing is left to try. This tool reports
  // errors inside structuredContent alone, without the isError flag the picker sets.
  EXPECT_EQ(open_tex(bib), (Json{{"structuredContent", {{"error", "Unsupported file type: .bib"}}}}));
  for (Json given : {Json(""), Json("   "), Json((bare / "gone.tex").string()), Json(bare.path().string())}) {
    EXPECT_EQ(call_tool(st, "open_local_tex_path", {{"absPath", given}}),
              (Json{{"structuredContent", {{"error", "Source file not found."}}}}));
  }
}

// The page must be able to show why a source that never made a PDF failed: the failure
// carries the compile's result, and the PDF that was never made still names the project.
TEST_F(TexPathFixture, AFailedFirstCompileCarriesItsResult) {
  // The missing brace makes \textbf read on to the end of the file, a fatal error that leaves no
  // PDF.
  write_file(ws / "draft.tex", "\\documentclass{article}\n\\begin{document}\n\\textbf{unclosed\n\\end{document}\n");
  Json r = open_tex(ws / "draft.tex")["structuredContent"];
  EXPECT_EQ(r["error"], "Failed to compile .tex to PDF.") << r.dump(1);
  EXPECT_EQ(r["relPath"], "draft.tex");
  EXPECT_EQ(r["expectedPdfPath"], key(ws / "draft.pdf"));
  const Json& compile = r["compile"];
  EXPECT_EQ(compile["ok"], false);
  EXPECT_EQ(compile["engine"], "pdflatex");
  EXPECT_EQ(compile["mainTex"], "draft.tex");
  ASSERT_FALSE(compile["errors"].empty());
  EXPECT_EQ(compile["errors"][0]["message"], "File ended while scanning use of \\textbf .");
  EXPECT_NE(compile["logTail"].get<std::string>().find("Fatal error occurred"), std::string::npos);
  EXPECT_FALSE(fs::exists(ws / "draft.pdf"));
  EXPECT_EQ(st->current_pdf.get(), std::nullopt);

  // The picker's envelope carries the same result.
  answers({(ws / "draft.tex").string()});
  // The picker compiles the same source again, so its error list must equal the first one.
  Json picked = call_tool(st, "pick_local_file");
  EXPECT_EQ(picked["isError"], true);
  EXPECT_EQ(picked["structuredContent"]["compile"]["errors"], compile["errors"]);

  // compile_latex on the PDF that was never made compiles the same-stem source.
  Json again = call_tool(st, "compile_latex", {{"path", (ws / "draft.pdf").string()}});
  // Here a LaTeX failure counts as a normal result: the errors are listed but isError is absent,
  // in contrast to the picker's reply.
  EXPECT_FALSE(again.contains("isError")) << again.dump(1);
  EXPECT_EQ(again["structuredContent"]["mainTex"], "draft.tex");
  EXPECT_EQ(again["structuredContent"]["errors"], compile["errors"]);
}

}  // namespace

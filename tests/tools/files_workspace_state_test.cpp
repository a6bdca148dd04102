/*
 * Checks what get_workspace_state reports for a PDF inside a project folder: the share mode, the
 * number of pending proposals, the main TeX file and the modification times of the texts. Each
 * test builds its own state over a temporary data folder and drives it through call_tool, so a
 * call sees what earlier calls changed. Paths that lead nowhere must come back as an error
 * envelope.
 */
#include "files_test_util.hpp"

#include <gtest/gtest.h>

using namespace files_test;
using testing_support::call_tool;
using testing_support::make_state;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

TEST(WorkspaceState, ReportsShareModeProposalsMainFileAndTimes) {
  TempDir data, proj;
  auto st = make_state(data.path());
  fs::path pdf = pdf_at(proj / "main.pdf");
  write_file(proj / "main.tex", "\\documentclass{article}\\begin{document}x\\end{document}\n");
  write_file(proj / "sec/intro.tex", "intro\n");
  // 1234.25 s becomes exactly 1234250000000 ns and has an exact binary form, so the equality check
  // below needs no tolerance.
  set_mtime(proj / "sec/intro.tex", 1234.25);

  Json r = call_tool(st, "get_workspace_state", {{"path", pdf.string()}});
  ASSERT_FALSE(r.contains("isError")) << r.dump();
  EXPECT_EQ(r["content"][0]["text"], "Workspace mode: readonly");
  EXPECT_EQ(r["structuredContent"]["pendingProposalsCount"], 0);

  call_tool(st, "set_share_permissions", {{"path", pdf.string()}, {"mode", "edit"}});
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    Json s = call_tool(st, "submit_edit_proposal",
                       {{"path", pdf.string()}, {"relPath", "sec/intro.tex"}, {"proposedContent", "v" + std::to_string(i)}});
    ASSERT_FALSE(s.contains("isError")) << s.dump();
    ids.push_back(s["structuredContent"]["proposal"]["id"]);
  }
  // Two of the three proposals are rejected, so the pending count expected below is 3 - 2 = 1.
  for (int i = 0; i < 2; ++i) {
    call_tool(st, "review_edit_proposal", {{"path", pdf.string()}, {"proposalId", ids[i]}, {"action", "reject"}});
  }

  r = call_tool(st, "get_workspace_state", {{"path", "file://" + pdf.string()}});
  const Json& sc = r["structuredContent"];
  EXPECT_EQ(r["content"][0]["text"], "Workspace mode: edit");
  EXPECT_EQ(sc["shareMode"], "edit");
  EXPECT_EQ(sc["pendingProposalsCount"], 1);
  EXPECT_EQ(sc["hasTex"], true);
  EXPECT_EQ(sc["mainTex"], "main.tex");
  EXPECT_EQ(sc["fileMtimes"]["sec/intro.tex"], 1234.25);
  EXPECT_TRUE(sc["fileMtimes"]["main.tex"].is_number_float());
  EXPECT_TRUE(sc["editorPrefs"].is_object());

  // A folder is accepted too.
  EXPECT_FALSE(call_tool(st, "get_workspace_state", {{"path", proj.path().string()}}).contains("isError"));
}

TEST(WorkspaceState, MissingPathIsAnEnvelopeError) {
  TempDir data;
  auto st = make_state(data.path());
  // A path that names nothing, an empty one and a JSON null must give the same answer.
  for (Json path : {Json((data / "nope.pdf").string()), Json(""), Json(nullptr)}) {
    Json r = call_tool(st, "get_workspace_state", {{"path", path}});
    EXPECT_EQ(r["isError"], true);
    EXPECT_EQ(r["content"][0]["text"], "Invalid PDF path.");
    EXPECT_EQ(r["structuredContent"], (Json{{"error", "Invalid PDF path."}}));
  }
}

}  // namespace

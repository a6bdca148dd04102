// The files tools through the test host, as the page reaches them.
#include "files_test_util.hpp"

#include <gtest/gtest.h>

using namespace files_test;
using testing_support::request;
using testing_support::run_host_batch;
using testing_support::TempDir;
using testing_support::tool_request;
using testing_support::write_file;

namespace {

const char* kDoc = "\\documentclass{article}\n\\begin{document}\nHost.\n\\end{document}\n";

// The dialogs take their answers from a file, one line for each pick in order: a PDF, a cancel, a
// .tex file and a folder. The requests must keep that order, or a pick receives another one's
// answer.
TEST(FilesHost, PickersFollowTheScriptedAnswers) {
  TempDir data, docs;
  fs::path pdf = pdf_at(docs / "a.pdf");
  write_file(docs / "sub/b.tex", kDoc);
  fs::path answers = write_file(data / "answers.txt", pdf.string() + "\ncancel\n" + (docs / "sub/b.tex").string() +
                                                          "\n" + docs.path().string() + "\n");
  // The host gets its own subdirectory, apart from the answers file.
  auto run = run_host_batch(data / "d", {
                                            tool_request("pick_local_file"),
                                            tool_request("pick_local_file"),
                                            tool_request("pick_local_file"),
                                            tool_request("pick_local_folder"),
                                            request("stat_pdf_meta", {{"path", key(docs / "sub/b.pdf")}}),
                                        },
                            {"--dialog-answers", answers.string()});
  // The checks below index the answers, so a short list must stop the test here, with the host's
  // error output shown.
  ASSERT_EQ(run.answers.size(), 5u) << run.stderr_text;
  EXPECT_EQ(run.answers[0]["ok"]["structuredContent"]["path"], key(pdf));
  // Compared whole: a cancelled pick carries the flag alone, with no path and no text content.
  EXPECT_EQ(run.answers[1]["ok"], (Json{{"structuredContent", {{"cancelled", true}}}}));
  // Picking b.tex answers with b.pdf beside it. That PDF did not exist beforehand, so the pick had
  // to produce it.
  EXPECT_EQ(run.answers[2]["ok"]["structuredContent"]["path"], key(docs / "sub/b.pdf")) << run.answers[2].dump();
  EXPECT_EQ(run.answers[3]["ok"], (Json{{"structuredContent", {{"cancelled", false}, {"folderPath", key(docs.path())}}}}));
  // The later stat request confirms that the PDF can be found under the path just answered.
  EXPECT_EQ(run.answers[4]["ok"]["name"], "b.pdf");
}

// The docs folder is passed as the start-up argument, so the first payload already has a folder
// and its PDF without any open request. The annotation is saved before open_pdf because the open
// answer is expected to include it.
TEST(FilesHost, StartupTargetAndStreamingAnswerAcrossLines) {
  TempDir data, docs;
  fs::path pdf = write_file(docs / "long.pdf", minimal_pdf(500));
  auto run = run_host_batch(data.path(),
                            {
                                request("get_initial_payload"),
                                tool_request("read_pdf_chunk", {{"path", pdf.string()}, {"length", 1000}}),
                                tool_request("save_annotation", {{"path", pdf.string()}, {"comment", "c"}}),
                                tool_request("open_pdf", {{"path", pdf.string()}, {"page", 2}}),
                                tool_request("close_local_folder"),
                                request("get_initial_payload"),
                            },
                            {docs.path().string()});
  ASSERT_EQ(run.answers.size(), 6u) << run.stderr_text;
  EXPECT_EQ(run.answers[0]["ok"]["folderPath"], key(docs.path()));
  EXPECT_EQ(run.answers[0]["ok"]["path"], key(pdf));
  const Json& chunk = run.answers[1]["ok"]["structuredContent"];
  EXPECT_EQ(chunk["bytesRead"], 1000);
  EXPECT_EQ(chunk["totalSize"], fs::file_size(pdf));
  // The file must be longer than the 1000 bytes asked for, otherwise the read would reach the end
  // and report done.
  EXPECT_EQ(chunk["done"], false);
  EXPECT_EQ(run.answers[3]["ok"]["structuredContent"]["annotations"][0]["comment"], "c");
  EXPECT_EQ(run.answers[3]["ok"]["structuredContent"]["page"], 2);
  // The start-up folder is answered again even after closing it.
  EXPECT_EQ(run.answers[5]["ok"]["folderPath"], key(docs.path()));
}

// The requests form one session in which later answers depend on earlier ones: the folder is
// opened first, then annotations are saved, marked, listed and cleared.
TEST(FilesHost, EveryOtherToolAnswersOnOneState) {
  TempDir data, ws;
  fs::path pdf = pdf_at(ws / "main.pdf", 300);
  fs::path tex = write_file(ws / "main.tex", kDoc);
  std::vector<Json> calls = {
      tool_request("open_local_folder", {{"folderPath", ws.path().string()}}),
      tool_request("list_pdfs"),
      tool_request("stat_pdf", {{"path", pdf.string()}}),
      tool_request("refresh_workspace_folder"),
      tool_request("get_workspace_state", {{"path", pdf.string()}}),
      tool_request("save_annotation", {{"path", pdf.string()}, {"comment", "one"}}),
      tool_request("save_annotation", {{"path", pdf.string()}, {"comment", "two"}}),
      tool_request("mark_annotations_sent", {{"ids", Json::array()}}),
      tool_request("list_annotations", {{"onlyPending", true}}),
      tool_request("delete_annotation", {{"path", pdf.string()}, {"id", "none"}}),
      tool_request("clear_annotations", {{"path", pdf.string()}, {"onlySent", true}}),
      tool_request("open_local_tex_path", {{"absPath", tex.string()}}),
  };
  auto run = run_host_batch(data.path(), calls);
  ASSERT_EQ(run.answers.size(), calls.size()) << run.stderr_text;
  // The number is the position in the calls list, so inserting a request shifts every check after
  // it.
  auto sc = [&](size_t i) { return run.answers[i]["ok"]["structuredContent"]; };
  EXPECT_EQ(sc(0)["path"], key(pdf));
  EXPECT_EQ(sc(1)["pdfs"][0]["path"], key(pdf));
  EXPECT_EQ(sc(2)["exists"], true);
  EXPECT_EQ(sc(3)["folderPath"], key(ws.path()));
  EXPECT_EQ(sc(4)["mainTex"], "main.tex");
  EXPECT_EQ(sc(7)["annotations"].size(), 2u);  // the last PDF stands in for the path
  // Marking with an empty id list counted as marking all: both annotations were pending before it
  // and none is now.
  EXPECT_EQ(run.answers[8]["ok"]["content"][0]["text"], "No pending annotations for main.pdf.");
  // Deleting an unknown id removes nothing and still answers with the full list.
  EXPECT_EQ(sc(9)["annotations"].size(), 2u);
  // Only sent annotations are cleared, and since both were marked sent, the list ends up empty.
  EXPECT_EQ(sc(10)["annotations"], Json::array());
  // The .tex file is answered as its PDF plus a path relative to the workspace.
  EXPECT_EQ(sc(11), (Json{{"pdfPath", key(pdf)}, {"relPath", "main.tex"}}));
}

}  // namespace

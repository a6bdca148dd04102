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

TEST(FilesHost, PickersFollowTheScriptedAnswers) {
  TempDir data, docs;
  fs::path pdf = pdf_at(docs / "a.pdf");
  write_file(docs / "sub/b.tex", kDoc);
  fs::path answers = write_file(data / "answers.txt", pdf.string() + "\ncancel\n" + (docs / "sub/b.tex").string() +
                                                          "\n" + docs.path().string() + "\n");
  auto run = run_host_batch(data / "d", {
                                            tool_request("pick_local_file"),
                                            tool_request("pick_local_file"),
                                            tool_request("pick_local_file"),
                                            tool_request("pick_local_folder"),
                                            request("stat_pdf_meta", {{"path", key(docs / "sub/b.pdf")}}),
                                        },
                            {"--dialog-answers", answers.string()});
  ASSERT_EQ(run.answers.size(), 5u) << run.stderr_text;
  EXPECT_EQ(run.answers[0]["ok"]["structuredContent"]["path"], key(pdf));
  EXPECT_EQ(run.answers[1]["ok"], (Json{{"structuredContent", {{"cancelled", true}}}}));
  EXPECT_EQ(run.answers[2]["ok"]["structuredContent"]["path"], key(docs / "sub/b.pdf")) << run.answers[2].dump();
  EXPECT_EQ(run.answers[3]["ok"], (Json{{"structuredContent", {{"cancelled", false}, {"folderPath", key(docs.path())}}}}));
  EXPECT_EQ(run.answers[4]["ok"]["name"], "b.pdf");
}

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
  EXPECT_EQ(chunk["done"], false);
  EXPECT_EQ(run.answers[3]["ok"]["structuredContent"]["annotations"][0]["comment"], "c");
  EXPECT_EQ(run.answers[3]["ok"]["structuredContent"]["page"], 2);
  // The start-up folder is answered again even after closing it.
  EXPECT_EQ(run.answers[5]["ok"]["folderPath"], key(docs.path()));
}

}  // namespace

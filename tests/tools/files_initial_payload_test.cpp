/*
 * Checks what the page is given at start-up and which source wins. A start-up target comes first,
 * then the remembered workspace folder, then the last PDF, and with none of these the payload has
 * an empty form. The tests prepare a state file and some documents, build the payload, and in
 * places read the state file back to see what was recorded.
 */
#include "files/initial_payload.hpp"
#include "files_test_util.hpp"

#include <gtest/gtest.h>

using namespace files_test;
using testing_support::call_tool;
using testing_support::make_state;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

const char* kDoc = "\\documentclass{article}\n\\begin{document}\nHello.\n\\end{document}\n";

// Each build() makes a new state over the same data directory, so only what was written to disk
// carries over from one build to the next, as between two runs of the program.
struct PayloadFixture : ::testing::Test {
  TempDir data, docs, remembered;
  Json build(std::optional<fs::path> target = std::nullopt) {
    auto st = make_state(data.path(), target ? std::optional(state::canonical_path(*target)) : std::nullopt);
    return files::build_initial_payload(*st);
  }
};

TEST_F(PayloadFixture, NothingKnownGivesTheNoPdfForm) {
  Json p = build();
  EXPECT_TRUE(p["editorPrefs"].is_object());
  // The preferences are only checked to be an object, then removed so that the rest can be
  // compared whole.
  p.erase("editorPrefs");
  EXPECT_EQ(p, (Json{{"path", nullptr}, {"name", nullptr}, {"size", 0}, {"mtime", 0}, {"page", nullptr},
                     {"pdfs", Json::array()}, {"annotations", Json::array()}}));
}

TEST_F(PayloadFixture, TargetFolderWinsOverTheRememberedOne) {
  pdf_at(remembered / "r.pdf");
  fs::path t = pdf_at(docs / "t.pdf");
  write_state(data.path(), {{"last_workspace_folder", key(remembered.path())}});
  Json p = build(docs.path());
  EXPECT_EQ(p["folderPath"], key(docs.path()));
  EXPECT_EQ(p["path"], key(t));
  // Opening the target folder also replaces the remembered one on disk.
  EXPECT_EQ(read_state(data.path())["last_workspace_folder"], key(docs.path()));
}

TEST_F(PayloadFixture, TargetPdfOpensAndIsRecordedEveryTime) {
  fs::path t = pdf_at(docs / "t.pdf");
  // The second pass starts with the PDF already recorded by the first and must give the same
  // result.
  for (int i = 0; i < 2; ++i) {
    Json p = build(t);
    EXPECT_EQ(p["path"], key(t));
    EXPECT_EQ(p["pdfs"][0]["path"], key(t));
    EXPECT_FALSE(p.contains("folderPath"));
  }
  EXPECT_EQ(read_state(data.path())["last_pdf"], key(t));
}

TEST_F(PayloadFixture, TargetTexOpensItsPdfOrCompilesOrReportsTheError) {
  // This text could not yield a PDF by itself, so the path below has to come from the a.pdf
  // already beside it.
  fs::path with_pdf = write_file(docs / "a.tex", "not LaTeX");
  fs::path a_pdf = pdf_at(docs / "a.pdf", 100);
  EXPECT_EQ(build(with_pdf)["path"], key(a_pdf));

  fs::path compile = write_file(docs / "b.tex", kDoc);
  EXPECT_EQ(build(compile)["path"], key(docs / "b.pdf"));
  EXPECT_TRUE(fs::exists(docs / "b.pdf"));

  // A compile that leaves no PDF becomes the payload; nothing else is opened.
  pdf_at(remembered / "r.pdf");
  write_state(data.path(), {{"last_workspace_folder", key(remembered.path())}});
  // An empty document body makes no pages, and LaTeX then writes no PDF.
  fs::path broken = write_file(docs / "c.tex", "\\documentclass{article}\n\\begin{document}\n\\end{document}\n");
  Json p = build(broken);
  EXPECT_TRUE(p["error"].is_string()) << p.dump();
  EXPECT_FALSE(p.contains("folderPath"));
  EXPECT_FALSE(p.contains("path"));
}

TEST_F(PayloadFixture, VanishedTargetFallsBackToRememberedWorkspaceThenLastPdf) {
  fs::path r = pdf_at(remembered / "r.pdf", 100);
  fs::path preferred = pdf_at(remembered / "sub/old.pdf", 1);
  fs::path target = pdf_at(docs / "gone.pdf");
  // The state must be made while the target still exists; the file is removed only afterwards, so
  // the payload finds it gone.
  auto st = make_state(data.path(), state::canonical_path(target));
  fs::remove(target);

  // The stored paths are padded with blanks and a tab, which must be trimmed before use.
  write_state(data.path(), {{"last_workspace_folder", "  " + key(remembered.path()) + "\t"},
                            {"last_pdf", " " + key(preferred) + " "}});
  Json p = files::build_initial_payload(*st);
  EXPECT_EQ(p["folderPath"], key(remembered.path()));
  EXPECT_EQ(p["path"], key(preferred));  // the last PDF is preferred over the best one

  // The same state object is used again, so the payload has to pick up the rewritten file. The
  // remembered folder no longer exists, which leaves the last PDF.
  write_state(data.path(), {{"last_workspace_folder", key(remembered / "deleted")}, {"last_pdf", key(r)}});
  p = files::build_initial_payload(*st);
  EXPECT_FALSE(p.contains("folderPath"));
  EXPECT_EQ(p["path"], key(r));
}

TEST_F(PayloadFixture, AnIgnoredStartupArgumentIsNamedBesideWhatOpened) {
  fs::path r = pdf_at(remembered / "r.pdf");
  write_state(data.path(), {{"last_pdf", key(r)}});
  fs::path text = write_file(docs / "notes.txt", "");
  struct Case {
    std::string ignored;
    // True for a path that does not exist, false for a file that exists but is of a kind that
    // cannot be opened, such as notes.txt.
    bool missing;
  } cases[] = {{key(docs / "nosuch.tex"), true}, {key(text), false}};
  for (const auto& c : cases) {
    auto st = make_state(data.path());
    st->ignored_target.set(c.ignored);
    Json p = files::build_initial_payload(*st);
    EXPECT_EQ(p["path"], key(r)) << c.ignored;  // the usual start-up still happens
    EXPECT_EQ(p["ignoredStartupTarget"], (Json{{"missing", c.missing}, {"path", c.ignored}}));
  }
  // Without an ignored argument the key is absent, not null.
  EXPECT_FALSE(build().contains("ignoredStartupTarget"));
}

}  // namespace

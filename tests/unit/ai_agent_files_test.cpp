// The project around an agent's run: the source record and its comparison, the temporary
// folder, the screenshot copies and the one-agent-per-folder rule.
#include "ai/agent_files.hpp"
#include "core/paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
using state::Json;

TEST(AgentRecord, ReadsTheSourcesDownToDepthThreeAsBytes) {
  TempDir p;
  write_file(p / "main.tex", "\\documentclass{article}");
  write_file(p / "refs.bib", "@book{x}");
  write_file(p / "a" / "b" / "deep.sty", "% depth 3");
  write_file(p / "a" / "b" / "c" / "too-deep.tex", "% depth 4");
  write_file(p / "latin1.tex", "caf\xe9");  // not UTF-8: kept as it is
  write_file(p / "main.pdf", "%PDF-1.5 bytes");
  write_file(p / "notes.txt", "not a scanned kind");
  write_file(p / ".git" / "x.tex", "hidden folder");
  write_file(p / "node_modules" / "y.cls", "skipped folder");
  TempDir outside;
  write_file(outside / "linked.tex", "outside");
  fs::create_symlink(outside / "linked.tex", p / "link.tex");
  fs::create_directory_symlink(outside.path(), p / "linkdir");

  ai::ProjectRecord r = ai::scan_latex_paths(p.path());
  EXPECT_EQ(r, (ai::ProjectRecord{{"a/b/deep.sty", "% depth 3"},
                                  {"latin1.tex", "caf\xe9"},
                                  {"main.pdf", ""},
                                  {"main.tex", "\\documentclass{article}"},
                                  {"refs.bib", "@book{x}"}}));
}

TEST(AgentRecord, ComparisonReportsChangesAndNewFilesOnly) {
  ai::ProjectRecord before{{"a.tex", "one"}, {"b.tex", "same"}, {"gone.tex", "x"}, {"out.pdf", ""}, {"bin.tex", "\xff"}};
  ai::ProjectRecord after{{"a.tex", "two"}, {"b.tex", "same"}, {"out.pdf", ""}, {"bin.tex", "\xfe"}, {"new.pdf", ""}};
  for (int i = 0; i < 25; ++i) after["n/" + std::string(1, static_cast<char>('a' + i)) + ".tex"] = "new";
  ai::RecordDiff d = ai::compare_project_records(before, after);
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(d.changes, (std::map<std::string, Pair>{{"a.tex", {"one", "two"}}, {"bin.tex", {"\xff", "\xfe"}}}));
  ASSERT_EQ(d.new_files.size(), 20u);
  EXPECT_EQ(d.new_files.front(), "n/a.tex");
  EXPECT_EQ(d.new_files.back(), "n/t.tex");  // the first 20 in path order; new.pdf sorts after them

  ai::RecordDiff pdf = ai::compare_project_records({{"x.pdf", ""}}, {{"x.pdf", ""}, {"fresh.pdf", ""}});
  EXPECT_TRUE(pdf.changes.empty());
  EXPECT_EQ(pdf.new_files, std::vector<std::string>{"fresh.pdf"});
}

TEST(AgentTmpDir, IsAlwaysAFreshRealFolder) {
  TempDir p, elsewhere;
  write_file(elsewhere / "keep.png", "theirs");
  fs::create_directory_symlink(elsewhere.path(), p / ".twv_ai_tmp");
  auto dir = ai::prepare_agent_tmp_dir(p.path());
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_FALSE(fs::is_symlink(*dir));
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_EQ(read_file(elsewhere / "keep.png"), "theirs");

  write_file(*dir / "stale.png", "left from a crash");
  ASSERT_TRUE(ai::prepare_agent_tmp_dir(p.path()));
  EXPECT_FALSE(fs::exists(*dir / "stale.png"));

  ai::remove_agent_tmp_dir(p.path());
  EXPECT_FALSE(fs::exists(*dir));
  write_file(p / ".twv_ai_tmp", "a file of the user's");
  EXPECT_FALSE(ai::prepare_agent_tmp_dir(p.path()));
}

TEST(AgentScreenshots, OnlySafeIdsWithAnImageAreCopied) {
  struct Id {
    std::string id;
    bool ok;
  } ids[] = {{"ann_1700000000_a1b2c3", true}, {std::string(80, 'x'), true}, {std::string(81, 'x'), false},
             {"", false}, {"../escape", false}, {"a.b", false}, {"a/b", false}, {"中文", false}, {"A-z_09", true}};
  for (const auto& c : ids) EXPECT_EQ(ai::is_screenshot_id(c.id), c.ok) << c.id;

  TempDir data, p;
  fs::path shot = write_file(data / "annotations" / "s.png", "PNG");
  fs::path tmp = p / ".twv_ai_tmp";
  fs::create_directories(tmp);
  Json annotations = Json::array({
      Json{{"id", "ann_1"}, {"imagePath", shot.string()}},
      Json{{"id", "ann_2"}, {"imagePath", shot.string()}, {"includeScreenshot", false}},
      Json{{"id", "ann_3"}, {"imagePath", (data / "missing.png").string()}},
      Json{{"id", "../../evil"}, {"imagePath", shot.string()}},
      Json{{"id", "ann_5"}},
      Json{{"id", 6}, {"imagePath", shot.string()}},
      Json{{"id", "ann_7"}, {"imagePath", shot.string()}, {"includeScreenshot", "no"}},
  });
  ai::ScreenshotCopies c = ai::copy_annotation_screenshots(annotations, tmp);
  EXPECT_EQ(c.refs, (std::map<std::string, std::string>{{"ann_1", ".twv_ai_tmp/ann_1.png"},
                                                        {"ann_7", ".twv_ai_tmp/ann_7.png"}}));
  EXPECT_EQ(c.files, (std::vector<fs::path>{tmp / "ann_1.png", tmp / "ann_7.png"}));
  EXPECT_EQ(read_file(tmp / "ann_1.png"), "PNG");
  EXPECT_FALSE(fs::exists(p / "evil.png"));
}

TEST(AgentFolderClaim, OneTurnPerFolderAndTheFoldersAroundIt) {
  TempDir p;
  fs::create_directories(p / "sub");
  {
    auto first = ai::AgentFolderClaim::claim(p.path());
    ASSERT_TRUE(first);
    EXPECT_FALSE(ai::AgentFolderClaim::claim(p.path()));
    EXPECT_FALSE(ai::AgentFolderClaim::claim(p / "sub"));
    EXPECT_FALSE(ai::AgentFolderClaim::claim(p.path().parent_path()));
    TempDir other;
    EXPECT_TRUE(ai::AgentFolderClaim::claim(other.path()));
  }
  EXPECT_TRUE(ai::AgentFolderClaim::claim(p / "sub"));
  EXPECT_TRUE(ai::AgentFolderClaim::claim(p.path()));
}

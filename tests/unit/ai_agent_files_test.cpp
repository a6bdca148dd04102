// The project around an agent's run: the temporary folder, the screenshot copies and the
// one-agent-per-folder rule (the record of the project's files: ai_project_record_test).
#include "ai/agent_files.hpp"
#include "core/paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
using state::Json;

// Walks one path through four states: a link to another folder, a folder with leftovers, nothing
// after removal, and a plain file. The first two are replaced by an empty folder, while the plain
// file makes the preparation fail.
TEST(AgentTmpDir, IsAlwaysAFreshRealFolder) {
  TempDir p, elsewhere;
  // This file must survive, so the link itself has to be removed and not the content of the folder
  // it points at.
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
  // Accepted ids have 1 to 80 characters and consist of ASCII letters, digits, underscore and
  // hyphen. Dots and slashes are refused because the id becomes a file name.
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
  // Only ann_1 and ann_7 qualify. The others opt out, name a missing image, have an unusable id or
  // give no image path. In ann_7 the opt-out is a string, and only the boolean false counts.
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
  // refs gives paths relative to the project, keyed by annotation id, while files holds the full
  // paths of the same copies.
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
    EXPECT_FALSE(ai::AgentFolderClaim::held_over(p / "sub"));
    // The claim lasts as long as this object, so leaving the block releases it.
    auto first = ai::AgentFolderClaim::claim(p.path());
    ASSERT_TRUE(first);
    // A reply's edits into the folder, one inside it or one around it wait for no claim:
    // they see it and are not written.
    EXPECT_TRUE(ai::AgentFolderClaim::held_over(p / "sub"));
    EXPECT_TRUE(ai::AgentFolderClaim::held_over(p.path().parent_path()));
    EXPECT_FALSE(ai::AgentFolderClaim::claim(p.path()));
    EXPECT_FALSE(ai::AgentFolderClaim::claim(p / "sub"));
    EXPECT_FALSE(ai::AgentFolderClaim::claim(p.path().parent_path()));
    TempDir other;
    // A folder neither inside nor around the claimed one stays free.
    EXPECT_TRUE(ai::AgentFolderClaim::claim(other.path()));
  }
  EXPECT_FALSE(ai::AgentFolderClaim::held_over(p.path()));
  // Each claim here is a temporary that ends with its statement. That is why the surrounding
  // folder can be claimed on the next line although this one lies inside it.
  EXPECT_TRUE(ai::AgentFolderClaim::claim(p / "sub"));
  EXPECT_TRUE(ai::AgentFolderClaim::claim(p.path()));
}

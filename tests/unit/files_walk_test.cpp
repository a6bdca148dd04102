/*
 * Runs the folder walk over small trees built in temporary folders and records what the visitor is
 * handed. The tests cover which folders are pruned, how depth is counted, how links are reported,
 * how the visitor stops the walk, and that names and extensions agree with the path they belong
 * to. The last test covers regular_file_facts, which follows links, unlike the walk.
 */
#include "core/folder_walk.hpp"
#include "core/clock.hpp"
#include "core/paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <vector>

using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// Relative path -> depth of every yielded entry.
static std::map<std::string, int> walk(const fs::path& root, int max_depth) {
  std::map<std::string, int> seen;
  state::walk_folder(root, max_depth, [&](const state::WalkEntry& e) {
        // The path is the root's text joined with the relative names, the name its last part.
    EXPECT_EQ(fs::path(e.path), root / fs::path(std::string(e.rel)));
    EXPECT_EQ(fs::path(e.path).filename().string(), e.name);
    seen[std::string(e.rel)] = e.depth;
    // Returning true asks for the next entry; false would end the whole walk.
    return true;
  });
  return seen;
}

TEST(FolderWalk, PrunesSkippedFoldersKeepsHiddenFilesAndStopsAtDepth) {
  TempDir t;
  write_file(t / "a.pdf", "x");
  write_file(t / ".notes.tex", "x");
  write_file(t / "node_modules/pkg/x.pdf", "x");
  write_file(t / ".git/objects/y.pdf", "x");
  write_file(t / "Dist/kept.pdf", "x");
  write_file(t / "one/two/three.pdf", "x");
  write_file(t / "one/two/deeper/four.pdf", "x");

  // Depth counts from 1 for the root's direct children, so with a limit of 3 the folder
  // one/two/deeper is still yielded at depth 3, but its file at depth 4 is not.
  auto seen = walk(t.path(), 3);
  EXPECT_EQ(seen.count("node_modules"), 0u);
  EXPECT_EQ(seen.count(".git"), 0u);
  EXPECT_EQ(seen.count("node_modules/pkg/x.pdf"), 0u);
  EXPECT_EQ(seen.at(".notes.tex"), 1);
  EXPECT_EQ(seen.at("Dist/kept.pdf"), 2);
  EXPECT_EQ(seen.at("one/two/three.pdf"), 3);
  EXPECT_EQ(seen.at("one/two/deeper"), 3);  // met, not entered
  EXPECT_EQ(seen.count("one/two/deeper/four.pdf"), 0u);
}

TEST(FolderWalk, SkippedFolderNamesAreComparedExactly) {
  struct Case {
    const char* name;
    bool entered;
  } cases[] = {
      {".git", false},  {".cache", false},  {".twv_ai_tmp", false}, {"node_modules", false},
      {"__pycache__", false}, {"venv", false}, {"target", false},    {"dist", false},
      {"dist-web", false}, {"Dist", true},   {"build", true},         {"Node_Modules", true},
      {"venv2", true},  {"my.git", true},   {"targets", true},
  };
  TempDir t;
  // A file inside each folder tells entering apart from merely listing: a skipped folder must
  // yield neither itself nor its content.
  for (const auto& c : cases) write_file(t / c.name / "inside.pdf", "x");
  auto seen = walk(t.path(), 2);
  for (const auto& c : cases) {
    EXPECT_EQ(seen.count(std::string(c.name) + "/inside.pdf"), c.entered ? 1u : 0u) << c.name;
    EXPECT_EQ(seen.count(c.name), c.entered ? 1u : 0u) << c.name;
  }
}

TEST(FolderWalk, RootIsWalkedWhateverItsNameAndLinksAreNotEntered) {
  TempDir t;
  // The root carries a name that would be pruned as a child, which shows that the skip rule does
  // not apply to the starting folder.
  fs::path root = t / ".git";
  write_file(root / "in.pdf", "x");
  write_file(t / "outside/secret.pdf", "x");
  fs::create_directory_symlink(t / "outside", root / "link");
  fs::create_symlink(t / "outside/secret.pdf", root / "file-link.pdf");

  std::map<std::string, fs::file_type> types;
  state::walk_folder(root, 5, [&](const state::WalkEntry& e) {
    types[std::string(e.name)] = e.type;
    return true;
  });
  EXPECT_EQ(types.at("in.pdf"), fs::file_type::regular);
  EXPECT_EQ(types.at("link"), fs::file_type::symlink);
  EXPECT_EQ(types.at("file-link.pdf"), fs::file_type::symlink);
  // Entries are keyed by their own name, so secret.pdf could appear here only if the walk had gone
  // through the folder link.
  EXPECT_EQ(types.count("secret.pdf"), 0u);
}

TEST(FolderWalk, VisitorCanEndTheWalk) {
  TempDir t;
  for (int i = 0; i < 10; ++i) write_file(t / ("f" + std::to_string(i)), "x");
  int visited = 0;
  // The first two calls return true and the third returns false, so the count must stop at exactly
  // 3 of the 10 files.
  state::walk_folder(t.path(), 2, [&](const state::WalkEntry&) { return ++visited < 3; });
  EXPECT_EQ(visited, 3);
}

TEST(FolderWalk, MissingRootYieldsNothing) {
  TempDir t;
  EXPECT_TRUE(walk(t / "nope", 5).empty());
}

TEST(FolderWalk, RelativeNamesDoNotDependOnTheRootsTrailingSlash) {
  TempDir t;
  write_file(t / "a/b/c.tex", "x");
  for (std::string root : {t.path().string(), t.path().string() + "/"}) {
    std::vector<std::string> rels, paths;
    state::walk_folder(root, 5, [&](const state::WalkEntry& e) {
      rels.emplace_back(e.rel);
      paths.push_back(e.path);
      return true;
    });
    // The tree is a single chain, so the order is fixed: a parent comes before its child. A
    // trailing slash on the root must neither leave a leading slash in the relative names nor cost
    // them a character.
    EXPECT_EQ(rels, (std::vector<std::string>{"a", "a/b", "a/b/c.tex"})) << root;
    EXPECT_EQ(paths.back(), (t / "a/b/c.tex").string()) << root;
  }
}

TEST(FolderWalk, EntryExtensionMatchesThePathRule) {
  // The names include the awkward cases: a leading dot with no other, a dot at the end, two dots,
  // no dot, and a byte that is not valid UTF-8.
  const char* names[] = {"a.TeX", "paper.pdf", ".bashrc", "notes.", "archive.tar.GZ", "noext", ".hidden.bib", "x.\xff"};
  TempDir t;
  for (const char* n : names) write_file(t / n, "x");
  std::map<std::string, std::string> got;
  state::walk_folder(t.path(), 1, [&](const state::WalkEntry& e) {
    got[std::string(e.name)] = e.ext_lower();
    return true;
  });
  // The count is checked first because the lookups below throw on a missing name.
  ASSERT_EQ(got.size(), std::size(names));
  for (const char* n : names) EXPECT_EQ(got.at(n), state::ext_lower(t / n)) << n;
}

TEST(FileFacts, OneStatGivesSizeAndTimeOfRegularFilesOnly) {
  TempDir t;
  auto file = write_file(t / "f.pdf", "12345");
  // Moving the file's time a day back separates it from the link made next, so facts read from the
  // link itself would show the wrong time.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24));
  fs::create_symlink(file, t / "link.pdf");
  for (const fs::path& p : {file, t / "link.pdf"}) {  // a link is followed
    auto facts = state::regular_file_facts(p);
    ASSERT_TRUE(facts) << p;
    EXPECT_EQ(facts->size, 5u);
    EXPECT_DOUBLE_EQ(facts->mtime, state::mtime_f64(file));
  }
  EXPECT_FALSE(state::regular_file_facts(t.path()));
  EXPECT_FALSE(state::regular_file_facts(t / "missing"));
}

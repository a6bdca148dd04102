// Edit blocks: the parser on reply texts, the applier on small projects written at test time.
#include "ai/edit_blocks.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
using ai::ParsedPatch;

namespace {

// Wraps the texts so that each marker after FILE starts its own line. The line breaks beside the
// markers belong to the wrapper, not to the search or replacement text, so a case that passes "x"
// expects "x" back. Nothing follows END, so a test adds its own separators between blocks.
std::string block(const std::string& file, const std::string& search, const std::string& replace) {
  return "<<<FILE:" + file + ">>>\n<<<SEARCH>>>\n" + search + "\n<<<REPLACE>>>\n" + replace + "\n<<<END>>>";
}

}  // namespace

namespace ai {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in namespace ai with
// ParsedPatch. Elsewhere a failed comparison would fall back to a dump of the object's bytes.
void PrintTo(const ParsedPatch& p, std::ostream* os) { *os << "{" << p.file << " | " << p.search << " | " << p.replace << "}"; }
}  // namespace ai

// Checks patches and remaining text together, because a block can leave the text without yielding
// a patch: with no SEARCH marker the patch list is empty, yet "A <block> B" still shrinks to "A
// B".
TEST(ParsePatchBlocks, TakesBlocksOutOfTheReply) {
  struct Case {
    const char* name;
    std::string reply;
    std::vector<ParsedPatch> patches;
    // What remains of the reply once closed blocks are cut out. Only its outer whitespace is
    // trimmed; the spaces or line breaks on both sides of a cut block stay and meet.
    std::string text;
  } cases[] = {
      {"no block", "  Just an answer.\n", {}, "Just an answer."},
      {"one block only", block("main.tex", "a", "b"), {{"main.tex", "a", "b"}}, ""},
      {"path trimmed, texts lose their line breaks only",
       "Fixed.\n\n<<<FILE:  sub\\ch1.tex \n>>>\r\n<<<SEARCH>>>\r\n\t x = 1\r\n<<<REPLACE>>>\r\n\t x = 2 \r\n<<<END>>>\n",
       {{"sub\\ch1.tex", "\t x = 1", "\t x = 2 "}},
       "Fixed."},
      {"leading spaces of the search kept", block("a.tex", "  two", "one"), {{"a.tex", "  two", "one"}}, ""},
      {"text before SEARCH ignored",
       "<<<FILE: a.tex>>>\nnotes\n<<<SEARCH>>>\nx\n<<<REPLACE>>>\ny\n<<<END>>>",
       {{"a.tex", "x", "y"}},
       ""},
      {"no SEARCH: no patch, block still removed", "A <<<FILE: a.tex>>>\n<<<REPLACE>>>\ny\n<<<END>>> B", {}, "A  B"},
      {"no REPLACE: no patch", "A<<<FILE: a.tex>>><<<SEARCH>>>x<<<END>>>B", {}, "AB"},
      {"a second REPLACE belongs to the replacement",
       block("a.tex", "x", "y\n<<<REPLACE>>>\nz"),
       {{"a.tex", "x", "y\n<<<REPLACE>>>\nz"}},
       ""},
      {"no >>> after FILE: the rest stays", "Intro\n<<<FILE: a.tex\nand no marker", {}, "Intro\n<<<FILE: a.tex\nand no marker"},
      {"no END: nothing from there on is parsed",
       block("a.tex", "x", "y") + "\nmid\n<<<FILE: b.tex>>>\n<<<SEARCH>>>\nq\n<<<REPLACE>>>\nr\n",
       {{"a.tex", "x", "y"}},
       "mid\n<<<FILE: b.tex>>>\n<<<SEARCH>>>\nq\n<<<REPLACE>>>\nr"},
      {"text between blocks joined as it stands",
       "A\n\n" + block("a.tex", "1", "2") + "\n\nB\n\n" + block("b.tex", "3", "4") + "\n\nC",
       {{"a.tex", "1", "2"}, {"b.tex", "3", "4"}},
       "A\n\n\n\nB\n\n\n\nC"},
  };
  for (const auto& c : cases) {
    ai::ParsedReply r = ai::parse_patch_blocks(c.reply);
    EXPECT_EQ(r.patches, c.patches) << c.name;
    EXPECT_EQ(r.text, c.text) << c.name;
  }
}

// The blocks that were not applied go back where they stood, verbatim; the others (and a
// block that gives no patch) stay out.
TEST(ParsePatchBlocks, KeepsTheChosenBlocksInPlace) {
  // The third block, bare, has an END but no SEARCH or REPLACE, so it produces no patch and no
  // flag can bring it back.
  const std::string a = block("a.tex", "1", "2"), b = block("b.tex", "$x^2$", "**y**"), bare = "<<<FILE: c.tex>>>x<<<END>>>";
  const std::string reply = "Intro.\n\n" + a + "\nMiddle " + bare + "\n" + b + "\n\nEnd.";
  ai::ParsedReply r = ai::parse_patch_blocks(reply);
  // Three blocks but two patches. The flags below are indexed by patch, so this count must hold
  // before they mean anything.
  ASSERT_EQ(r.patches.size(), 2u);
  struct Case {
    // One flag per patch, in reply order; an empty list keeps none. {false, true} puts back b
    // alone, at its old place after "Middle ".
    std::vector<bool> kept;
    std::string text;
  } cases[] = {
      {{}, "Intro.\n\n\nMiddle \n\n\nEnd."},
      {{true, false}, "Intro.\n\n" + a + "\nMiddle \n\n\nEnd."},
      {{false, true}, "Intro.\n\n\nMiddle \n" + b + "\n\nEnd."},
      {{true, true}, "Intro.\n\n" + a + "\nMiddle \n" + b + "\n\nEnd."},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::reply_keeping_blocks(r, c.kept), c.text);
  // The text from parsing must equal the rebuild with nothing kept, so the two ways of getting it
  // cannot drift apart.
  EXPECT_EQ(r.text, ai::reply_keeping_blocks(r, {}));
}

// Gives each test its own temporary folder, with the project in proj and two files beside it that
// edit blocks must not reach.
class ApplyPatches : public ::testing::Test {
 protected:
  TempDir dir;
  // Members are initialised in declaration order: root needs dir, and pdf needs root, so these
  // three lines cannot be swapped.
  fs::path root = dir / "proj";
  fs::path pdf = root / "main.pdf";
  void SetUp() override {
    write_file(pdf, "%PDF");
    write_file(root / "main.tex", "Hello world.\nHello world.\nHello world.\n");
    write_file(root / "sub/ch1.tex", "x = 1\n");
    write_file(root / "figure.pdf", "%PDF");
    // A lone E9 byte before a line break is not valid UTF-8, although the name is that of an
    // ordinary text file.
    write_file(root / "bad.tex", std::string("caf\xE9\n"));
    write_file(dir / "outside.tex", "secret\n");
    write_file(dir / "other/x.tex", "sibling\n");
  }
  // Snapshots the whole temporary folder, not just the project, so that a stray write beside the
  // project would show in the comparison as well.
  std::map<std::string, std::string> disk() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file()) out[e.path().string()] = read_file(e.path());
    return out;
  }
};

TEST_F(ApplyPatches, AppliesInOrderAndReadsOnly) {
  auto before = disk();
  // Patches work on the result of earlier ones: the first turns line one into "Hi world.", and the
  // second needs that text to match across the line break. An empty search counts as no match
  // instead of matching everywhere.
  ai::AppliedPatches r = ai::apply_parsed_patches(
      pdf, {{"main.tex", "Hello world.", "Hi world."},         // first occurrence only
            {"main.tex", "Hi world.\nHello", "Hi world.\nHey"},  // text the first block made
            {"sub\\ch1.tex", "x = 1", "x = 2"},
            {"main.tex", "", "anything"}});
  // Both patches to main.tex share one entry, whose before is the text on disk, not the
  // intermediate step. Keys use forward slashes even when the block wrote sub\ch1.tex.
  ASSERT_EQ(r.changes.size(), 2u);
  EXPECT_EQ(r.changes["main.tex"].before, "Hello world.\nHello world.\nHello world.\n");
  EXPECT_EQ(r.changes["main.tex"].after, "Hi world.\nHey world.\nHello world.\n");
  EXPECT_EQ(r.changes["sub/ch1.tex"].after, "x = 2\n");
  EXPECT_EQ(r.errors, std::vector<std::string>{"SEARCH snippet did not match in main.tex"});
  EXPECT_TRUE(r.refused.empty());
  EXPECT_EQ(disk(), before) << "applying writes nothing";
}

TEST_F(ApplyPatches, RefusesTargetsOutsideTheProjectOrNotItsTextFiles) {
  // Both links have names inside the project but lead out of it, so a check of the path text alone
  // would let them through.
  fs::create_symlink(dir / "outside.tex", root / "link.tex");
  fs::create_symlink(dir / "other", root / "linkdir");
  // Order matters: missing.tex is at index 5, where the expected message is replaced below.
  // figure.pdf lies inside the project but is no text file.
  const char* refused[] = {"../outside.tex", "sub/../../outside.tex", "link.tex", "linkdir/x.tex",
                           "figure.pdf",     "missing.tex",           "",         "/../outside.tex"};
  std::vector<ParsedPatch> patches;
  std::vector<std::string> expected;
  for (const char* p : refused) {
    // The search text does occur in outside.tex, so a target wrongly let through would show up as
    // a change and not merely as a failed match.
    patches.push_back({p, "secret", "leaked"});
    expected.push_back("Invalid target path '" + std::string(p) + "'");
  }
  // A file that is not there is named as such: blocks change files, they create none.
  expected[5] = "File not found: 'missing.tex' (an edit block changes a file that exists; it creates none)";
  patches.push_back({"bad.tex", "caf", "cafe"});
  ai::AppliedPatches r = ai::apply_parsed_patches(pdf, patches);
  EXPECT_TRUE(r.changes.empty());
  // refused holds rejected targets only, while errors repeats them in the same order and adds the
  // failed match.
  EXPECT_EQ(r.refused, expected);
  expected.push_back("SEARCH snippet did not match in bad.tex");  // not UTF-8: read as empty
  EXPECT_EQ(r.errors, expected);
}

TEST_F(ApplyPatches, AFolderTargetIsItsOwnProject) {
  // On a folder the blocks resolve inside that folder, never in the folder around it.
  ai::AppliedPatches r = ai::apply_parsed_patches(
      root, {{"main.tex", "Hello", "Bye"}, {"proj/main.tex", "Hello", "Bye"}, {"other/x.tex", "sibling", "x"}});
  // Seen from the surrounding folder, proj/main.tex and other/x.tex do exist, so a lookup one
  // level too high would produce more than this one change.
  ASSERT_EQ(r.changes.size(), 1u);
  EXPECT_EQ(r.changes.begin()->first, "main.tex");
  EXPECT_EQ(r.refused,
            (std::vector<std::string>{
                "File not found: 'proj/main.tex' (an edit block changes a file that exists; it creates none)",
                "File not found: 'other/x.tex' (an edit block changes a file that exists; it creates none)"}));
  // A folder is its own edit root and a PDF's root is the folder that holds it. Both come back in
  // canonical form.
  EXPECT_EQ(ai::edit_root_of(root), state::canonical_path(root));
  EXPECT_EQ(ai::edit_root_of(pdf), state::canonical_path(root));
}

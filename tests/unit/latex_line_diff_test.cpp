/*
 * Checks the unified diff text and the line counts that latex::line_diff gives, on small exact
 * cases and on a full rewrite.
 */
#include "latex/line_diff.hpp"

#include <gtest/gtest.h>

namespace {

// Lines count from 1, so the default of 0 changes nothing; numbered(3, 2) gives l1, X2, l3.
std::string numbered(int n, int changed_a = 0, int changed_b = 0) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += (i == changed_a || i == changed_b ? "X" : "l") + std::to_string(i) + "\n";
  return out;
}

}  // namespace

TEST(LineDiff, UnifiedHunksAndCounts) {
  struct Case {
    std::string before, after, text;
    size_t added, removed;
  } cases[] = {
      {"a\nb\n", "a\nb\n", "", 0, 0},
      {"a\nb\nc", "a\nB\nc", "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c", 1, 1},
      {"a", "a\nb", "@@ -1,1 +1,2 @@\n a\n+b", 1, 0},
      {"", "x\ny", "@@ -0,0 +1,2 @@\n+x\n+y", 2, 0},
      {"x\ny\n", "", "@@ -1,2 +0,0 @@\n-x\n-y", 0, 2},
      {"k\na\nb\nk", "k\nb\na\nk", "@@ -1,4 +1,4 @@\n k\n-a\n b\n+a\n k", 1, 1},
      {numbered(20), numbered(20, 2, 18),
       "@@ -1,5 +1,5 @@\n l1\n-l2\n+X2\n l3\n l4\n l5\n@@ -15,6 +15,6 @@\n l15\n l16\n l17\n-l18\n+X18\n l19\n l20", 2,
       2},
      {numbered(10), numbered(10, 3, 9),
       "@@ -1,10 +1,10 @@\n l1\n l2\n-l3\n+X3\n l4\n l5\n l6\n l7\n l8\n-l9\n+X9\n l10", 2, 2},
  };
  for (const auto& c : cases) {
    auto d = latex::line_diff(c.before, c.after);
    EXPECT_EQ(d.text, c.text) << c.before << "|" << c.after;
    EXPECT_EQ(d.added, c.added);
    EXPECT_EQ(d.removed, c.removed);
  }
}

TEST(LineDiff, LargeChangesStayBoundedAndCounted) {
  std::string before, after;
  for (int i = 0; i < 3000; ++i) {
    before += "old " + std::to_string(i) + "\n";
    after += "new " + std::to_string(i) + "\n";
  }
  auto d = latex::line_diff(before, after);
  EXPECT_EQ(d.added, 3000u);
  EXPECT_EQ(d.removed, 3000u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(d.text.rfind("@@ -1,3000 +1,3000 @@\n-old 0\n", 0), 0u);
}

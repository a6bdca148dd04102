/*
 * Checks, on path text alone, when a file counts as lying inside a folder, for both slash and
 * backslash paths.
 */
#include "files/pdf_entry.hpp"

#include <gtest/gtest.h>

// "/w/Paper2/b.pdf" starts with the text "/w/Paper", but the next character is "2" and not a
// separator, so it is outside. Separators ending the folder are ignored.
TEST(PathKeyInside, NeedsASeparatorAfterTheFolderAndComparesExactly) {
  struct Case {
    const char* file;
    const char* folder;
    bool inside;
  } cases[] = {
      {"/w/Paper/sub/a.pdf", "/w/Paper", true},
      {"/w/Paper", "/w/Paper", true},
      {"/w/Paper/a.pdf", "/w/Paper//", true},
      {"/w/Paper2/b.pdf", "/w/Paper", false},
      {"C:\\Work\\Paper\\sub\\a.pdf", "C:\\Work\\Paper\\", true},
      {"C:\\Work\\Paper2\\a.pdf", "C:\\Work\\Paper", false},
      {"/a.pdf", "/", false},  // nothing is left of the folder's key
      {"/a.pdf", "", false},
      {"/w/paper/a.pdf", "/w/Paper", false},  // letter case counts on these file systems
      {"/w", "/w/Paper", false},
  };
  for (const auto& c : cases) EXPECT_EQ(files::path_key_inside(c.file, c.folder), c.inside) << c.file << " in " << c.folder;
}

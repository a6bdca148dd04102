/*
 * Checks that a file extension becomes a glob matching it in any letter case, first by the
 * pattern's text and then by running one pattern through fnmatch.
 */
#include "platform/dialog_patterns.hpp"

#include <gtest/gtest.h>

#include <fnmatch.h>

// A letter becomes a two-case set, digits and dots stay, and a star is bracketed so that it
// matches only itself.
TEST(AnyCaseExtensionGlob, MatchesEveryLetterCaseAndNothingElse) {
  struct Case {
    const char* ext;
    const char* glob;
  } globs[] = {{"pdf", "*.[pP][dD][fF]"}, {"TeX", "*.[tT][eE][xX]"}, {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
               {"md5", "*.[mM][dD]5"},    {"a*b", "*.[aA][*][bB]"}};
  for (const auto& c : globs) EXPECT_EQ(platform::any_case_extension_glob(c.ext), c.glob) << c.ext;

  // GTK's patterns follow fnmatch: check the produced pattern against real names.
  struct Name {
    const char* name;
    bool matches;
  } names[] = {{"paper.pdf", true}, {"Paper.PDF", true}, {"x.pDf", true}, {"x.pdf.txt", false},
               {"pdf", false},      {"x.pd", false}};
  std::string pdf = platform::any_case_extension_glob("pdf");
  for (const auto& n : names) EXPECT_EQ(fnmatch(pdf.c_str(), n.name, 0) == 0, n.matches) << n.name;
}

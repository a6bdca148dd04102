// A .bbl line back to its entry's key, and the key to its line in a .bib.
#include "latex/bib_entry.hpp"

#include <gtest/gtest.h>

TEST(BblEntryKey, TheItemAtOrBeforeTheLine) {
  const char* bibtex =
      "\\begin{thebibliography}{10}\n"               // 1
      "\n"                                           // 2
      "\\bibitem{euler}\n"                           // 3
      "Leonhard Euler.\n"                            // 4
      "\\bibitem[{Gauss et~al.(1809)Gauss, [and]\n"  // 5
      "  Others}]{gauss1809}\n"                      // 6
      "Carl~Friedrich Gauss.\n"                      // 7
      "\\bibitemsep=2pt \\bibitem{ last }\n"         // 8
      "\\bibitem{not a key,\n"                       // 9
      "  title = {T}}\n"                              // 10
      "\\end{thebibliography}\n";                    // 11
  struct Case {
    long long line;
    const char* key;
  } cases[] = {{1, ""}, {2, ""}, {3, "euler"}, {4, "euler"}, {5, "gauss1809"}, {7, "gauss1809"},
               {8, "last"}, {10, "last"}, {11, "last"}, {200, "last"}, {0, ""}};
  for (const auto& c : cases) EXPECT_EQ(latex::bbl_entry_key(bibtex, c.line).value_or(""), c.key) << c.line;

  const char* biblatex = "\\refsection{0}\n  \\entry{knuth:tex}{book}{}\n    \\field{title}{TeX}\n  \\endentry\n";
  EXPECT_EQ(latex::bbl_entry_key(biblatex, 3).value_or(""), "knuth:tex");
  EXPECT_EQ(latex::bbl_entry_key(biblatex, 1).value_or(""), "");
}

TEST(BibEntryLine, TheEntryOfThatKeyOnly) {
  const char* bib =
      "Text outside the entries: gauss1809 @ nothing\n"                         // 1
      "@string{jams = {J. Amer. Math. Soc.}}\n"                                  // 2
      "@book{gauss,\n"                                                           // 3
      "  title = {Other}}\n"                                                     // 4
      "@Article ( Gauss1809 ,\n"                                                 // 5
      "  title = {Theoria}}\n"                                                   // 6
      "@misc{\n"                                                                 // 7
      "  wrapped,\n"                                                             // 8
      "  note = {x}}\n";                                                         // 9
  struct Case {
    const char* key;
    bool ignore_case;
    long long line;
  } cases[] = {{"gauss", false, 3},  {"Gauss1809", false, 5}, {"gauss1809", false, 0}, {"gauss1809", true, 5},
               {"wrapped", false, 7}, {"jams", false, 0},     {"Gaus", true, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(latex::bib_entry_line(bib, c.key, c.ignore_case).value_or(0), c.line) << c.key << " " << c.ignore_case;
}

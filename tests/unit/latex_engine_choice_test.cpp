/*
 * Checks which engine is chosen from the request, the magic comment and the packages a source
 * loads. The table fixes their order: a named engine wins over the comment, the comment wins over
 * the packages, and pdflatex is left when none of them decides.
 */
#include "latex/compile.hpp"

#include <gtest/gtest.h>

TEST(ChooseEngine, RequestMagicCommentAndPackages) {
  std::string line36;
  for (int i = 0; i < 35; ++i) line36 += "%\n";
  line36 += "% !TEX program = lualatex\n";
  // An unsupported engine in a magic comment is skipped and the next comment is read. In "\\%" the
  // backslashes pair up, so the percent sign starts a comment and hides the package; in "50\%" the
  // sign is escaped and the package counts.
  struct Case {
    const char* requested;
    std::string text;
    const char* engine;
  } cases[] = {
      {"  XeLaTeX ", "% !TEX program = lualatex", "xelatex"},
      {"latexmk", "", "latexmk"},
      {"wasm", "", "pdflatex"},
      {"", "% !TEX program = XeLaTeX\n", "xelatex"},
      {"auto", "%!TeX TS-program = lualatex\n", "lualatex"},
      {"auto", "% !TEX program = xelatex % for CJK\n", "xelatex"},
      {"auto", "% !TEX encoding = UTF-8\n% !TEX program = lualatex\n", "lualatex"},
      {"auto", "\r\n  \t% !TEX program=latexmk\r\n", "latexmk"},
      {"auto", "% !TEX program = context\n% !TEX program = lualatex\n", "lualatex"},
      {"auto", "% TEX program = lualatex\n", "pdflatex"},
      {"auto", line36, "pdflatex"},
      {"auto", "\\usepackage{fontspec}", "xelatex"},
      {"auto", "\\documentclass{ctexart}", "xelatex"},
      {"auto", "\\usepackage[UTF8]{ctex}", "xelatex"},
      // Only packages the file loads count, not names in prose or comments.
      {"auto", "\\usepackage[T1]{fontenc} % fontspec later", "pdflatex"},
      {"auto", "The \\Pkg{fontspec} package needs XeLaTeX; see \\texttt{\\{fontspec\\}}.", "pdflatex"},
      {"auto", "% \\usepackage{fontspec}\n\\usepackage{amsmath}", "pdflatex"},
      {"auto", "\\\\% \\usepackage{fontspec}", "pdflatex"},
      {"auto", "50\\% \\usepackage{fontspec}", "xelatex"},
      {"auto", "\\usepackage{amsmath,\n  fontspec}", "xelatex"},
      {"auto", "\\usepackage [no-math] {fontspec}", "xelatex"},
      {"auto", "\\RequirePackage{xeCJK}", "xelatex"},
      {"auto", "\\documentclass[UTF8]{ctexbook}", "xelatex"},
      {"auto", "\\usepackage{fontspecx}", "pdflatex"},
      {"auto", "\\usepackagex{fontspec}", "pdflatex"},
      {"auto", "\\usepackage{fontspec", "pdflatex"},
      {"auto", "\\usepackage[T1]{fontenc}", "pdflatex"},
      {"auto", "\\usepackage{FONTSPEC}", "pdflatex"},
      {"auto", "% !TEX program = lualatex\n\\usepackage{fontspec}", "lualatex"},
  };
  for (const auto& c : cases) EXPECT_EQ(latex::choose_engine(c.requested, c.text), c.engine) << c.text;
}

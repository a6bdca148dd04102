// The SyncTeX excerpts of a prompt on a document compiled with real TeX: the regions of two
// comments are mapped back through the synctex program to their lines in two files.
#include "ai/source_context.hpp"

#include "latex/compile.hpp"
#include "latex/synctex.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
using state::Json;

namespace {

std::vector<std::string> main_lines() {
  std::vector<std::string> lines{"\\documentclass{article}", "\\begin{document}"};
  for (int i = 1; i <= 40; ++i) lines.push_back("Filler line " + std::to_string(i) + ".");
  for (const char* l : {"\\newpage", "Beta paragraph on page two.", "", "\\input{chapters/intro}", "\\end{document}"})
    lines.push_back(l);
  return lines;  // Beta on line 44, 47 lines in all
}

// A comment whose region is one point inside the box that forward SyncTeX gives for a line.
Json comment_on(const fs::path& pdf, const std::string& rel, int line, const std::string& id) {
  Json fwd = latex::run_synctex_forward(pdf, rel, line, 0);
  EXPECT_EQ(fwd["found"], true) << rel << ":" << line;
  double x = fwd.value("h", 0.0) + 5, y = fwd.value("v", 0.0) - 2;
  return Json{{"id", id},
              {"page", fwd.value("page", 1)},
              {"rect", {{"x", x / 612}, {"y", y / 792}, {"w", 0}, {"h", 0}}},
              {"pageWidthPt", 612},
              {"pageHeightPt", 792}};
}

std::string excerpt(const std::string& rel, const std::vector<std::string>& lines,
                    const std::vector<std::pair<int, int>>& windows) {
  std::string out = "\n===== FILE: " + rel + " (Smart SyncTeX context; total " + std::to_string(lines.size()) +
                    " lines) =====\n";
  for (auto [a, b] : windows) {
    out += "% --- lines " + std::to_string(a) + ".." + std::to_string(b) + " ---\n";
    for (int n = a; n <= b; ++n) out += std::to_string(n) + ": " + lines[n - 1] + "\n";
  }
  return out;
}

}  // namespace

TEST(SmartSourcesWithSyncTex, ExcerptsAroundTheMappedLines) {
  TempDir dir;
  fs::path root = dir / "proj", pdf = root / "main.pdf";
  std::string main_text;
  for (const std::string& l : main_lines()) main_text += l + "\n";
  write_file(root / "main.tex", main_text);
  write_file(root / "chapters/intro.tex", "\n\nGamma sentence from the included file.\n");
  auto compiled = latex::compile_project_latex(pdf, "pdflatex", std::nullopt);
  ASSERT_TRUE(compiled.ok) << compiled.to_json().dump(1);

  Json comments = Json::array({comment_on(pdf, "chapters/intro.tex", 3, "g"), comment_on(pdf, "main.tex", 44, "b")});
  std::string text = ai::collect_smart_sources_text(pdf, comments, 2, 120000);
  EXPECT_EQ(text, excerpt("main.tex", main_lines(), {{1, 30}, {42, 46}}) + "\n" +
                      excerpt("chapters/intro.tex", {"", "", "Gamma sentence from the included file."}, {{1, 3}}));
}

#include "latex/log_parser.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::string show(const std::vector<latex::Diagnostic>& items) {
  std::ostringstream out;
  for (const auto& d : items) out << d.file << "|" << d.line << "|" << d.message << "|" << d.severity << "\n";
  return out.str();
}

}  // namespace

TEST(ParseLatexLog, TableOfLines) {
  struct Case {
    const char* log;
    const char* errors;
    const char* warnings;
  } cases[] = {
      {"./chapters/intro.tex:7: Undefined control sequence.",
       "chapters/intro.tex|7|Undefined control sequence.|error\n", ""},
      {"! Undefined control sequence.\nx\nl.7 \\foo", "main.tex|7|Undefined control sequence.|error\n", ""},
      {"! Undefined control sequence.\n1\n2\n3\n4\n5\n6\nl.7 \\foo", "main.tex|0|Undefined control sequence.|error\n",
       ""},
      {"!! Emergency stop.\n  l.x\n   l.99999999999999999999 a\n l.12 b", "main.tex|12|Emergency stop.|error\n", ""},
      {"!!!", "main.tex|0||error\n", ""},
      {"! LaTeX Error: File x.sty not found.", "main.tex|0|LaTeX Error: File x.sty not found.|error\n", ""},
      {"Overfull \\hbox (badness 10000) in paragraph at lines 3--4", "", ""},
      {"LaTeX Warning: Citation x undefined on input line 9.", "",
       "main.tex|0|LaTeX Warning: Citation x undefined on input line 9.|warning\n"},
      {"Package hyperref Warning: Token not allowed", "", "main.tex|0|Package hyperref Warning: Token not allowed|warning\n"},
      {"LaTeX Font Warning: Font shape undefined", "", "main.tex|0|LaTeX Font Warning: Font shape undefined|warning\n"},
      {"Class foo Warning: careful", "", "main.tex|0|Class foo Warning: careful|warning\n"},
      {"Packages x Warning: no", "", ""},
      {"main.png:3: something", "", ""},
      {"Main.TEX:3: x", "Main.TEX|3|x|error\n", ""},
      {"a.tex:12:x: y", "", ""},
      {"C:/p/a.tex:12: Missing $ inserted.", "C:/p/a.tex|12|Missing $ inserted.|error\n", ""},
      {".\\sec\\a.tex:4: Bad.\r", "sec/a.tex|4|Bad.|error\n", ""},
      {"./.tex:4: odd", ".tex|4|odd|error\n", ""},
      {"a.tex:99999999999999999999: huge", "a.tex|0|huge|error\n", ""},
      {"refs.bib:3: LaTeX Warning: inside", "refs.bib|3|LaTeX Warning: inside|error\n", ""},
      {"a.tex:7: Undefined control sequence.\na.tex:7: Undefined control sequence.\nLaTeX Warning: w\nLaTeX Warning: w",
       "a.tex|7|Undefined control sequence.|error\n", "main.tex|0|LaTeX Warning: w|warning\n"},
      {"a.tex:7: Same.\na.tex:8: Same.", "a.tex|7|Same.|error\na.tex|8|Same.|error\n", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto parsed = latex::parse_latex_log(c.log, "main.tex");
    EXPECT_EQ(show(parsed.errors), c.errors) << c.log;
    EXPECT_EQ(show(parsed.warnings), c.warnings) << c.log;
  }
}

TEST(ParseLatexLog, KeepsTheFirstFortyOfEachKind) {
  std::string log;
  for (int i = 1; i <= 55; ++i) log += "a.tex:" + std::to_string(i) + ": Error " + std::to_string(i) + "\n";
  for (int i = 1; i <= 45; ++i) log += "LaTeX Warning: number " + std::to_string(i) + "\n";
  auto parsed = latex::parse_latex_log(log, "main.tex");
  ASSERT_EQ(parsed.errors.size(), 40u);
  EXPECT_EQ(parsed.errors.back().line, 40);
  ASSERT_EQ(parsed.warnings.size(), 40u);
  EXPECT_EQ(parsed.warnings.back().message, "LaTeX Warning: number 40");
}

/*
 * Literal TeX logs go in, and the diagnostics and rerun requests read from them are compared with
 * expected text. Logs pass through parse_latex_log, whose two lists, errors and warnings, are
 * flattened by show into one string each; the last test sends its logs to tex_requests and
 * compares three flags. The table tests keep a log beside its expected result, so a new rule about
 * TeX's output is added as a row. No state is shared between the tests, and nothing here touches
 * the disk, so they can run in any order.
 */
#include "latex/log_parser.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Writes one line per diagnostic in list order, so a single string comparison checks the count,
// the order and the four fields together. An empty list gives "", which is why "" in the tables
// below means that nothing of that kind may be reported.
std::string show(const std::vector<latex::Diagnostic>& items) {
  std::ostringstream out;
  // A diagnostic whose line could not be found shows 0 here, as in "main.tex|0|First.|error".
  for (const auto& d : items) out << d.file << "|" << d.line << "|" << d.message << "|" << d.severity << "\n";
  return out.str();
}

}  // namespace

TEST(ParseLatexLog, TableOfLines) {
  struct Case {
    // The raw log, passed on as a C string, so a row cannot hold a NUL byte. A trailing "\r" is
    // allowed and must not end up in the message, as the ".\\sec\\a.tex" row shows; the same row
    // turns backslashes in the path into slashes and drops the leading "./".
    const char* log;
    const char* errors;
    // Expected warnings. Their line comes from "on input line N" and is 0 without it. What starts
    // with a file and line is an error even if its text reads like a warning, so "refs.bib:3:
    // LaTeX Warning: inside" leaves this column empty.
    const char* warnings;
  } cases[] = {
      {"./chapters/intro.tex:7: Undefined control sequence.",
       "chapters/intro.tex|7|Undefined control sequence.|error\n", ""},
      {"! Undefined control sequence.\nx\nl.7 \\foo", "main.tex|7|Undefined control sequence.|error\n", ""},
      // The context line may lie further down than six lines: a long message and help come first.
      {"! Undefined control sequence.\n1\n2\n3\n4\n5\n6\nl.7 \\foo", "main.tex|7|Undefined control sequence.|error\n",
       ""},
      {"! Package demo Error: Something long\n\nSee the demo package documentation for explanation.\n"
       "Type  H <return>  for immediate help.\n ...\n\n\n\n\nl.12 \\demo",
       "main.tex|12|Package demo Error: Something long|error\n", ""},
      // ... but never into the next error's context.
      {"! First.\nhelp\n! Second.\nl.4 x", "main.tex|0|First.|error\nmain.tex|4|Second.|error\n", ""},
      {"! First.\n./a.tex:9: Second.\nl.9 x", "main.tex|0|First.|error\na.tex|9|Second.|error\n", ""},
      // The undefined macro is the token that ends the first context line.
      {"./a.tex:7: Undefined control sequence.\nl.7 Some \\undefinedmacro\n                        here.",
       "a.tex|7|Undefined control sequence: \\undefinedmacro|error\n", ""},
      {"! Undefined control sequence.\n<argument> \\foo@bar \n                \nl.5 \\mymacro{x}",
       "main.tex|5|Undefined control sequence: \\foo@bar|error\n", ""},
      {"! Undefined control sequence.\nl.3 a\\^", "main.tex|3|Undefined control sequence: \\^|error\n", ""},
      {"./a.tex:7: Undefined control sequence.\n\nl.7 no macro at the end", "a.tex|7|Undefined control sequence.|error\n",
       ""},
      {"! Emergency stop.\n  l.x\n   l.99999999999999999999 a\n l.12 b", "main.tex|12|Emergency stop.|error\n", ""},
      // Only "! " and a message, or an engine's "!pdfTeX error:", is TeX's error line: not
      // LaTeX 2.09's compatibility banner nor makeindex's "!!" lines.
      {"  !!WARNING!!    !!WARNING!!    !!WARNING!!    !!WARNING!!   \n\nl.1 x", "", ""},
      {"!! Input index error (file = main.idx, line = 3):", "", ""},
      {"!!!", "", ""},
      {"! ", "", ""},
      {"!pdfTeX error: pdflatex (file ./fig.pdf): cannot open", "main.tex|0|pdfTeX error: pdflatex (file ./fig.pdf): cannot open|error\n", ""},
      // A missing file has no "l.N" of its own: the emergency stop after it names the input.
      {"! LaTeX Error: File `nothere.dtx' not found.\n\nType X to quit or <RETURN> to proceed,\n"
       "or enter new name. (Default extension: dtx)\n\nEnter file name: \n./ch/m.tex:8: Emergency stop.\n<read *> \n"
       "         \nl.8 \\input{nothere.dtx}\n                       ^^M\n./ch/m.tex:8:  ==> Fatal error occurred, no output PDF file produced!",
       "ch/m.tex|8|LaTeX Error: File `nothere.dtx' not found.|error\nch/m.tex|8|Emergency stop.|error\n"
       "ch/m.tex|8|==> Fatal error occurred, no output PDF file produced!|error\n", ""},
      {"! LaTeX Error: File `x.tex' not found.\n\nEnter file name: \n! Emergency stop.\n<read *> \n\nl.5 \\input{x}",
       "main.tex|5|LaTeX Error: File `x.tex' not found.|error\nmain.tex|5|Emergency stop.|error\n", ""},
      // Another error that follows lends no line.
      {"! LaTeX Error: File `x.tex' not found.\n./m.tex:9: Missing $ inserted.\nl.9 x",
       "main.tex|0|LaTeX Error: File `x.tex' not found.|error\nm.tex|9|Missing $ inserted.|error\n", ""},
      {"! LaTeX Error: File x.sty not found.", "main.tex|0|LaTeX Error: File x.sty not found.|error\n", ""},
      {"Overfull \\hbox (badness 10000) in paragraph at lines 3--4", "", ""},
      {"LaTeX Warning: Citation x undefined on input line 9.", "",
       "main.tex|9|LaTeX Warning: Citation x undefined on input line 9.|warning\n"},
      // A warning goes on under its name in parentheses.
      {"Package hyperref Warning: Token not allowed in a PDF string (Unicode):\n"
       "(hyperref)                removing `math shift' on input line 5.",
       "", "main.tex|5|Package hyperref Warning: Token not allowed in a PDF string (Unicode): removing `math shift' on input line 5.|warning\n"},
      {"LaTeX Font Warning: Font shape `OT1/cmr/bx/sc' undefined\n(Font)              using `OT1/cmr/bx/n' instead on input line 3.",
       "", "main.tex|3|LaTeX Font Warning: Font shape `OT1/cmr/bx/sc' undefined using `OT1/cmr/bx/n' instead on input line 3.|warning\n"},
      {"Package imakeidx Warning: Remember to run (pdf)latex again after calling\n(imakeidx)                `makeindex', or use the\n"
       "(imakeidx)                `shell escape' option.\nnext",
       "", "main.tex|0|Package imakeidx Warning: Remember to run (pdf)latex again after calling `makeindex', or use the `shell escape' option.|warning\n"},
      // ... and only under its own name.
      {"Package a Warning: first\n(b)        not a's", "", "main.tex|0|Package a Warning: first|warning\n"},
      {"Class mycls Warning: careful\n(mycls)       indeed", "", "main.tex|0|Class mycls Warning: careful indeed|warning\n"},
      // A file TeX opens next is no continuation of the warning.
      {"LaTeX Warning: Something.\n(./a.tex) (./b.tex on input line 3", "", "main.tex|0|LaTeX Warning: Something.|warning\n"},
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
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed log
  // tells which row failed.
  for (const auto& c : cases) {
    // The second argument is the file given to diagnostics that name none. Errors starting with "!
    // " and the warnings therefore show "main.tex", while "./chapters/intro.tex:7:" brings its own
    // file.
    auto parsed = latex::parse_latex_log(c.log, "main.tex");
    EXPECT_EQ(show(parsed.errors), c.errors) << c.log;
    EXPECT_EQ(show(parsed.warnings), c.warnings) << c.log;
  }
}

// TeX breaks its terminal and log lines after 79 columns; the pieces are one line again.
TEST(ParseLatexLog, JoinsLinesTeXWrappedAtColumn79) {
  // Pads with 'x' up to a width in bytes and leaves a longer head as it is. The heads are ASCII,
  // so bytes and columns agree. A row writes 79 minus the length of what follows: fill_to("./", 79
  // - 5) plus "a.tex" is exactly 79 long, and since the parser drops "./", the expected path is 72
  // fillers and "a.tex", hence 79 - 7 there.
  auto fill_to = [](std::string head, size_t width) {
    while (head.size() < width) head += 'x';
    return head;
  };
  // 79 characters, 83 bytes: XeTeX counts characters.
  std::string utf8_line = "./s.tex:3: \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 " + std::string(63, 'y');
  // The head "./s.tex:3: " has 11 bytes, the four accented letters 8, then come a space and 63
  // times 'y': 83 bytes but 79 characters. If the literal were edited to another length, its row
  // would no longer test counting by characters, so the test stops here first.
  ASSERT_EQ(utf8_line.size(), 83u);
  // Strings instead of the C strings of the first table, because the rows are put together at run
  // time from padded pieces.
  struct Case {
    // The row's length decides whether the next line belongs to it. With 66 times 'y' the line has
    // 77 bytes and a two-byte character would bring it to 79, so the break is TeX's and the lines
    // are joined. With 65 it has 76, the character would have fitted at 78, and the line break is
    // real.
    std::string log;
    // Joined text appears here without its line break and with no space put in. A full line is
    // still not joined when the next one starts a message of its own, such as "! Emergency stop."
    // or "./lthooks-doc.tex:8:".
    std::string errors;
    std::string warnings;
  } cases[] = {
      {fill_to("./sections/intro.tex:4: Font \\x=nosuchfont at 10.0pt not loadable: Metric ", 79) +
           "\n(TFM) file or installed font not found.",
       "sections/intro.tex|4|" +
           fill_to("Font \\x=nosuchfont at 10.0pt not loadable: Metric ", 79 - 24) +
           "(TFM) file or installed font not found.|error\n",
       ""},
      // A path broken before its line number still makes a file-line error.
      {fill_to("./", 79 - 5) + "a.tex\n:12: Broken path.", fill_to("", 79 - 7) + "a.tex|12|Broken path.|error\n", ""},
      // Two breaks in a row.
      {fill_to("! ", 79) + "\n" + fill_to("", 79) + "\nend.", "main.tex|0|" + fill_to("", 77) + fill_to("", 79) + "end.|error\n",
       ""},
      {utf8_line + "\nmore", "s.tex|3|\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 " + std::string(63, 'y') + "more|error\n", ""},
      // pdfTeX counts bytes and cuts a character at the break.
      {"./s.tex:3: " + std::string(67, 'y') + "\xC3\n\xA9 undefined.",
       "s.tex|3|" + std::string(67, 'y') + "\xC3\xA9 undefined.|error\n", ""},
      // LuaTeX breaks before a character that would reach column 79 ...
      {"./s.tex:3: " + std::string(66, 'y') + "\n\xC3\xA9 undefined.",
       "s.tex|3|" + std::string(66, 'y') + "\xC3\xA9 undefined.|error\n", ""},
      // ... but one that fits would have been printed on the line.
      {"./s.tex:3: " + std::string(65, 'y') + "\n\xC3\xA9 next.", "s.tex|3|" + std::string(65, 'y') + "|error\n", ""},
      // A line one short of the width is whole.
      {fill_to("./a.tex:1: ", 78) + "\n./b.tex:2: next",
       "a.tex|1|" + fill_to("", 78 - 11) + "|error\nb.tex|2|next|error\n", ""},
      {fill_to("LaTeX Warning: Reference `", 79 - 33) + "' on page 1 undefined on input li\nne 21.", "",
       "main.tex|21|" + fill_to("LaTeX Warning: Reference `", 79 - 33) + "' on page 1 undefined on input line 21.|warning\n"},
      // A path broken inside its name still makes one file-line error.
      {fill_to("./", 79 - 3) + "ch/\nintro.tex:12: Broken name.", fill_to("", 79 - 5) + "ch/intro.tex|12|Broken name.|error\n", ""},
      // A line that happens to fill the last column (TeX's memory statistics) does not take
      // a message that begins on the next one.
      {fill_to(" 16i,0n,26p,", 79) + "\n./lthooks-doc.tex:8: ==> Fatal error occurred, no output PDF file produced!",
       "lthooks-doc.tex|8|==> Fatal error occurred, no output PDF file produced!|error\n", ""},
      {fill_to(" 16i,0n,26p,", 79) + "\n! Emergency stop.\nl.3 x", "main.tex|3|Emergency stop.|error\n", ""},
      {fill_to("LaTeX Warning: Citation `", 79) + "\nLaTeX Warning: There were undefined references.", "",
       "main.tex|0|" + fill_to("LaTeX Warning: Citation `", 79) + "|warning\nmain.tex|0|LaTeX Warning: There were undefined references.|warning\n"},
      {fill_to("LaTeX Warning: Citation `", 79) + "\nPackage natbib Warning: Citation(s) may have changed.", "",
       "main.tex|0|" + fill_to("LaTeX Warning: Citation `", 79) + "|warning\nmain.tex|0|Package natbib Warning: Citation(s) may have changed.|warning\n"},
      {fill_to("LaTeX Warning: Reference `", 79) + "\n(./chapter2.tex) on input line 4.", "",
       "main.tex|0|" + fill_to("LaTeX Warning: Reference `", 79) + "|warning\n"},
      {fill_to("LaTeX Warning: Reference `", 79) + "\nOverfull \\hbox (badness 10000) on input line 4.", "",
       "main.tex|0|" + fill_to("LaTeX Warning: Reference `", 79) + "|warning\n"},
  };
  for (const auto& c : cases) {
    // Joining has to come before lines are recognised: in the "Broken path." row neither piece is
    // a file-line error by itself, as one ends in "a.tex" and the other starts with ":12:".
    auto parsed = latex::parse_latex_log(c.log, "main.tex");
    EXPECT_EQ(show(parsed.errors), c.errors) << c.log;
    EXPECT_EQ(show(parsed.warnings), c.warnings) << c.log;
  }
}

// Both kinds have their own limit of 40. The log holds 55 errors followed by 45 warnings, so a
// shared limit would leave no room for the warnings.
TEST(ParseLatexLog, KeepsTheFirstFortyOfEachKind) {
  std::string log;
  // The running number makes each message different, so that dropping repeats cannot shorten the
  // list. It is also the line number, which lets the last entry kept tell whether the first 40
  // stayed (40) or the last 40 (55).
  for (int i = 1; i <= 55; ++i) log += "a.tex:" + std::to_string(i) + ": Error " + std::to_string(i) + "\n";
  for (int i = 1; i <= 45; ++i) log += "LaTeX Warning: number " + std::to_string(i) + "\n";
  auto parsed = latex::parse_latex_log(log, "main.tex");
  // ASSERT, because back() on an empty vector is undefined behaviour.
  ASSERT_EQ(parsed.errors.size(), 40u);
  EXPECT_EQ(parsed.errors.back().line, 40);
  ASSERT_EQ(parsed.warnings.size(), 40u);
  EXPECT_EQ(parsed.warnings.back().message, "LaTeX Warning: number 40");
}

// Checks which further run a log asks for. Undefined references alone ask for nothing, and upper
// or lower case in "Rerun LaTeX" and "rerun LaTeX" makes no difference.
TEST(TexRequests, WhatARunAsksFor) {
  // Pads to the wrap width as in the joining test: 74 columns plus "Rerun" make 79, so the phrase
  // "Rerun to get" is complete only after the two lines are joined.
  auto fill_to = [](std::string head, size_t width) {
    while (head.size() < width) head += 'x';
    return head;
  };
  struct Case {
    std::string log;
    // At most one flag is set in each row. A request for Biber or BibTeX keeps rerun false
    // although its continuation lines contain "rerun LaTeX", so a caller must look at those two
    // flags as well before it takes the document as finished.
    bool rerun, biber, bibtex;
  } cases[] = {
      {"LaTeX Warning: Label(s) may have changed. Rerun to get cross-references right.", true, false, false},
      {"Package rerunfilecheck Warning: File `main.out' has changed.\n(rerunfilecheck)                Rerun to get outlines right",
       true, false, false},
      {"Package longtable Warning: Table widths have changed. Rerun LaTeX.", true, false, false},
      {"Package biblatex Warning: Please rerun LaTeX.", true, false, false},
      // Biber first: "and rerun LaTeX afterwards" is part of that request.
      {"Package biblatex Warning: Please (re)run Biber on the file:\n(biblatex)                main\n"
       "(biblatex)                and rerun LaTeX afterwards.",
       false, true, false},
      {"Package biblatex Warning: Please (re)run BibTeX on the file(s):\n(biblatex)                main\n"
       "(biblatex)                and rerun LaTeX afterwards.",
       false, false, true},
      // A phrase TeX wrapped at the last column.
      {fill_to("Package foo Warning: ", 79 - 5) + "Rerun\n to get it right.", true, false, false},
      {"LaTeX Warning: There were undefined references.\nOutput written on main.pdf (2 pages, 1234 bytes).", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    auto asks = latex::tex_requests(c.log);
    EXPECT_EQ(asks.rerun, c.rerun) << c.log;
    EXPECT_EQ(asks.biber, c.biber) << c.log;
    EXPECT_EQ(asks.bibtex, c.bibtex) << c.log;
  }
}

// The in-process SyncTeX answers against the distribution's synctex program, run the way the
// lookups once ran it, on a document compiled at test time: every line forward, a grid of
// spots on every page inverse. The answers must be the same to the last digit.
#include "latex/compile.hpp"
#include "latex/synctex.hpp"

#include "core/text.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>

using namespace testing_support;
namespace fs = std::filesystem;
using state::Json;

namespace {

// A contents page, display maths, a footnote, a list and a chapter file that TeX opens after
// the first page (so its name is not in the SyncTeX file's preamble and the names built from
// its path are the ones asked).
const char* kMain =
    "\\documentclass{article}\n"
    "\\usepackage{amsmath}\n"
    "\\begin{document}\n"
    "\\tableofcontents\n"
    "\\section{Operators}\n"
    "Let $T$ be a bounded operator on a Hilbert space $H$.\\footnote{Complex, separable.}\n"
    "Then\n"
    "\\begin{align}\n"
    "  \\|Tx\\| &\\le \\|T\\|\\,\\|x\\| \\\\\n"
    "  \\langle Tx, y\\rangle &= \\langle x, T^*y\\rangle\n"
    "\\end{align}\n"
    "for all $x, y \\in H$.\n"
    "\\begin{itemize}\n"
    "\\item compact operators,\n"
    "\\item trace-class operators.\n"
    "\\end{itemize}\n"
    "\\newpage\n"
    "\\input{chapters/spectra}\n"
    "\\section{Closing}\n"
    "A last sentence, long enough to run over the end of its line and onto the next one of "
    "the paragraph that closes the document.\n"
    "\\end{document}\n";
const char* kSpectra =
    "\\section{Spectra}\n"
    "The spectrum $\\sigma(T)$ is compact and non-empty.\n"
    "\\[ r(T) = \\lim_{n\\to\\infty} \\|T^n\\|^{1/n}. \\]\n"
    "\n"
    "A second paragraph of the chapter file.\n";

std::string run_synctex(const fs::path& root, std::vector<std::string> args) {
  platform::ProcessSpec spec;
  spec.program = "synctex";
  spec.args = std::move(args);
  spec.cwd = root;
  spec.timeout = std::chrono::seconds(60);
  auto r = platform::run_process(spec);
  EXPECT_TRUE(r.started) << r.spawn_error;
  return state::utf8_lossy(r.out + r.err);
}

std::optional<std::string> result_block(const std::string& output) {
  size_t begin = output.find("SyncTeX result begin");
  if (begin == std::string::npos) return std::nullopt;
  std::string rest = output.substr(begin + 20);
  return rest.substr(0, rest.find("SyncTeX result end"));
}

// The value of the first "key:" line of the block that reads as a number.
Json value_of(const std::string& block, const std::string& key) {
  for (auto line : state::split_lines(block)) {
    std::string l = state::trim_unicode(line);
    if (!state::starts_with(l, key + ":")) continue;
    char* end = nullptr;
    std::string rest = state::trim_unicode(std::string_view(l).substr(key.size() + 1));
    double v = std::strtod(rest.c_str(), &end);
    if (rest.empty() || *end != '\0') continue;
    return std::isfinite(v) ? Json(v) : Json(nullptr);
  }
  return nullptr;
}

// What the program answers for the line: the first name that gives a result block.
Json program_forward(const fs::path& root, const std::string& rel, int line, int column) {
  for (const std::string& name : latex::collect_synctex_input_candidates(root / "main.pdf", root, root / rel, rel)) {
    std::string out = run_synctex(root, {"view", "-i", std::to_string(line) + ":" + std::to_string(column) + ":" + name,
                                         "-o", "./main.pdf"});
    auto block = result_block(out);
    if (!block || out.find("Page:") == std::string::npos) continue;
    return Json{{"found", true},
                {"page", std::max<std::int64_t>(1, std::llround(value_of(*block, "Page").get<double>()))},
                {"x", value_of(*block, "x")},
                {"y", value_of(*block, "y")},
                {"h", value_of(*block, "h")},
                {"v", value_of(*block, "v")},
                {"width", value_of(*block, "W")},
                {"height", value_of(*block, "H")}};
  }
  return Json{{"found", false}, {"error", "No SyncTeX mapping found for this line (recompile with -synctex=1)."}};
}

// What the program answers for the spot, as the inverse result for this project: its last
// Input and Line, the input a source file named "<root>/./<rel>" or a file TeX wrote.
Json program_inverse(const fs::path& root, int page, double x, double y) {
  char spot[128];
  std::snprintf(spot, sizeof spot, "%d:%.2f:%.2f:main.pdf", page, x, y);
  auto block = result_block(run_synctex(root, {"edit", "-o", spot}));
  if (!block) return Json{{"found", false}, {"error", "No SyncTeX mapping at this spot (try double-clicking directly on text)."}};
  std::string input;
  long long line = 1;
  for (auto raw : state::split_lines(*block)) {
    std::string l = state::trim_unicode(raw);
    if (state::starts_with(l, "Input:")) input = state::trim_unicode(std::string_view(l).substr(6));
    if (state::starts_with(l, "Line:")) line = std::max(1LL, std::atoll(l.c_str() + 5));
  }
  std::string prefix = root.string() + "/./";
  EXPECT_TRUE(state::starts_with(input, prefix)) << input;
  std::string rel = input.substr(std::min(prefix.size(), input.size()));
  if (!state::ends_with(rel, ".tex"))
    return Json{{"found", false}, {"error", "SyncTeX target is not a source file of the project: " + rel}};
  const std::string text = read_file(root / rel);
  auto lines = state::split_lines(text);
  std::string snippet = line <= static_cast<long long>(lines.size()) ? std::string(lines[line - 1]) : "";
  return Json{{"found", true}, {"relPath", rel}, {"line", line}, {"snippet", state::utf8_prefix(snippet, 200)}};
}

}  // namespace

TEST(SynctexAgreesWithTheProgram, EveryLineForwardAndAGridOfSpotsInverse) {
  TempDir dir;
  fs::path root = dir / "proj";
  write_file(root / "main.tex", kMain);
  write_file(root / "chapters/spectra.tex", kSpectra);
  for (int run = 0; run < 2; ++run) {  // the second run typesets the contents
    auto r = latex::compile_project_latex(root / "main.pdf", "pdflatex", std::nullopt);
    ASSERT_TRUE(r.ok) << r.to_json().dump(1);
  }

  int found = 0, compared = 0;
  for (const char* rel : {"main.tex", "chapters/spectra.tex"}) {
    size_t lines = state::split_lines(read_file(root / rel)).size();
    for (int line = 1; line <= static_cast<int>(lines); ++line) {
      for (int column : {0, 7}) {
        Json want = program_forward(root, rel, line, column);
        EXPECT_EQ(latex::run_synctex_forward(root / "main.pdf", rel, line, column), want) << rel << ":" << line;
        found += want["found"] == true;
        ++compared;
      }
    }
  }
  // Most lines typeset something; a few (the preamble, \end lines) do not.
  EXPECT_GT(found, compared / 2);

  int answered = 0;
  for (int page = 1; page <= 3; ++page) {
    for (double y = 62.5; y < 760; y += 37.3) {
      for (double x = 91.25; x < 540; x += 53.7) {
        Json want = program_inverse(root, page, x, y);
        EXPECT_EQ(latex::run_synctex_inverse(root / "main.pdf", page, x, y, ""), want)
            << "page " << page << " at " << x << ", " << y;
        answered += want["found"] == true;
      }
    }
  }
  EXPECT_GT(answered, 50);
}

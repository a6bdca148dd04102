// The source context of a prompt: excerpt windows, the points looked up, the excerpts with
// a scripted SyncTeX lookup, the project sources under their budget and the short hint.
// (The same excerpts against real TeX and synctex: tests/tools/ai_source_context_test.cpp.)
#include "ai/source_context.hpp"

#include "core/text.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <mutex>

using namespace testing_support;
using ai::LineWindow;

namespace {

// Lines count from 1 and each ends in a newline, so in a file made of nothing else the number in
// the text is also the line number.
std::string numbered_lines(int n, const std::string& word) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += word + " " + std::to_string(i) + "\n";
  return out;
}

}  // namespace

namespace ai {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// LineWindow. A failed comparison then prints windows as `27..49` and not as raw bytes.
void PrintTo(const LineWindow& w, std::ostream* os) { *os << w.first << ".." << w.last; }
}  // namespace ai

// A hit gives the lines from hit - radius to hit + radius, cut to 1..total. Windows merge when the
// next one starts at most ten lines after the last one ends: hits 30 and 46 with radius 3 give
// 27..33 and 43..49, ten apart, so 27..49. With 47 the second starts at 44, eleven apart, and both
// stay.
TEST(ExcerptWindows, HitsHeadClampingAndMerging) {
  // At this radius hit + radius does not fit in 64 bits, and neither does hit - radius at the
  // smallest one. Both rows check that the bounds do not wrap around.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    int64_t total;
    std::optional<int64_t> head;
    // May come in any order and may lie past the end. In a file of 50 lines with radius 5, hit 60
    // would start at 55 and is dropped, while hit 53 starts at 48 and keeps 48..50.
    std::vector<int64_t> hits;
    int64_t radius;
    std::vector<LineWindow> expected;
  } cases[] = {
      {"ten lines apart merge", 100, {}, {30, 46}, 3, {{27, 49}}},
      {"eleven apart stay two", 100, {}, {47, 30}, 3, {{27, 33}, {44, 50}}},
      {"start clamped to line 1", 100, {}, {2}, 45, {{1, 47}}},
      {"end clamped to the last line", 100, {}, {100}, 5, {{95, 100}}},
      {"head up to \\begin{document}, at least 30", 100, 12, {}, 3, {{1, 30}}},
      {"head of a short file", 20, 12, {}, 3, {{1, 20}}},
      {"head of the whole file", 400, 400, {}, 3, {{1, 400}}},
      {"head and a near hit merge", 100, 12, {35}, 3, {{1, 38}}},
      {"head and a far hit", 100, 40, {80}, 3, {{1, 40}, {77, 83}}},
      {"a hit past the end of a shrunk file", 50, {}, {60, 53}, 5, {{48, 50}}},
      {"a negative radius gives no window", 50, {}, {10}, -3, {}},
      {"the largest radius covers the file", 50, {}, {10}, kMax, {{1, 50}}},
      {"the smallest radius does not wrap", 50, {}, {10}, std::numeric_limits<int64_t>::min(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::excerpt_windows(c.total, c.head, c.hits, c.radius), c.expected) << c.name;
}

TEST(ExcerptWindows, DocumentBeginLine) {
  auto begin_of = [](const std::string& text) { return ai::document_begin_line(state::split_lines(text)); };
  EXPECT_EQ(begin_of(numbered_lines(11, "x") + "\\begin{document}\n" + numbered_lines(50, "y")), 12);
  EXPECT_EQ(begin_of(numbered_lines(300, "x") + "\\begin{document}\n"), 302) << "only the first 300 lines count";
  EXPECT_EQ(begin_of("a\nb\nc"), 3);
}

// For x 0.1, y 0.2, w 0.2, h 0.1 the centre is (0.2, 0.25), and the other two points lie at a
// quarter of the width and at one and three quarters of the height: (0.15, 0.225) and (0.15,
// 0.275). The tiny box gets its centre alone. A missing or non-numeric x counts as 0.5, and a
// `rect` that is not an object gives no points.
TEST(LookupPoints, CentreAndTwoQuarterPoints) {
  using Points = std::vector<std::pair<double, double>>;
  struct Case {
    const char* annotation;
    Points expected;
  } cases[] = {
      {R"({})", {}},
      {R"({"rect": [0.1, 0.2]})", {}},
      {R"({"rect": {}})", {{0.5, 0.5}}},
      {R"({"rect": {"x": 0.1, "y": 0.2, "w": 0.01, "h": 0.01}})", {{0.105, 0.205}}},
      {R"({"rect": {"x": 0.1, "y": 0.2, "w": 0.2, "h": 0.1}})", {{0.2, 0.25}, {0.15, 0.225}, {0.15, 0.275}}},
      {R"({"rect": {"x": "0.1", "y": 0, "w": 0, "h": 0.4}})", {{0.5, 0.2}, {0.5, 0.1}, {0.5, 0.3}}},
  };
  for (const auto& c : cases) {
    Points got = ai::lookup_points(state::Json::parse(c.annotation));
    // Fatal, because the loop below indexes both lists with the same `i`.
    ASSERT_EQ(got.size(), c.expected.size()) << c.annotation;
    for (size_t i = 0; i < got.size(); ++i) {
      // The points come from sums and products of fractions such as 0.1, which binary floating
      // point cannot hold exactly, so the comparison allows a few units in the last place.
      EXPECT_DOUBLE_EQ(got[i].first, c.expected[i].first) << c.annotation << " point " << i;
      EXPECT_DOUBLE_EQ(got[i].second, c.expected[i].second) << c.annotation << " point " << i;
    }
  }
}

// A small project plus a scripted lookup, so the tests decide what each point maps to and can
// check afterwards which points were asked for. `secret.tex` lies beside the project root, not in
// it, as the target of a hit that must not be read.
class SmartSources : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path root = dir / "proj";
  fs::path pdf = root / "main.pdf";
  struct Call {
    double x, y;
    std::string hint;
  };
  // The lookups run side by side: calls and answers are kept per page.
  std::mutex m;
  std::map<int64_t, std::vector<Call>> calls;
  std::map<int64_t, std::vector<state::Json>> answers;

  void SetUp() override {
    write_file(pdf, "%PDF");
    // Three lines of preamble, 60 of body and the end line make 64, the total the expected header
    // names. `main_line` repeats this layout and has to change with it.
    write_file(root / "main.tex", "\\documentclass{article}\n\\usepackage{x}\n\\begin{document}\n" +
                                      numbered_lines(60, "body") + "\\end{document}\n");
    write_file(root / "chapters/ch1.tex", numbered_lines(100, "chapter"));
    write_file(dir / "secret.tex", "do not send\n");
  }
  // Read only after `run` has returned, so it takes no lock. Pages that were merely touched
  // through `calls[page]` have empty lists and add nothing.
  size_t call_count() {
    size_t n = 0;
    for (const auto& [page, list] : calls) n += list.size();
    return n;
  }
  std::string run(const state::Json& annotations, int64_t radius, uint64_t max) {
    return ai::collect_smart_sources_text(pdf, annotations, radius, max,
                                          [this](const fs::path&, int64_t page, double x, double y, std::string_view hint) {
                                            // One lock covers both maps, because `operator[]` may
                                            // insert into `answers` as well as into `calls`.
                                            std::lock_guard lock(m);
                                            std::vector<Call>& list = calls[page];
                                            list.push_back({x, y, std::string(hint)});
                                            const std::vector<state::Json>& mine = answers[page];
                                            // The nth lookup on a page gets that page's nth
                                            // scripted answer, and lookups past the end of the
                                            // list find nothing. The call is already in the list,
                                            // hence the - 1. Annotations that share a page also
                                            // share its answers.
                                            size_t n = list.size() - 1;
                                            return n < mine.size() ? mine[n] : state::Json{{"found", false}};
                                          });
  }
  // Builds the expected excerpt of one file: a header with the file's total line count, then for
  // each window a marker and its numbered lines. Windows count from 1 and include both ends.
  static std::string lines(const std::string& rel, int total, const std::vector<std::pair<int, int>>& windows,
                           const std::function<std::string(int)>& text) {
    std::string out = "\n===== FILE: " + rel + " (Smart SyncTeX context; total " + std::to_string(total) + " lines) =====\n";
    for (auto [a, b] : windows) {
      out += "% --- lines " + std::to_string(a) + ".." + std::to_string(b) + " ---\n";
      for (int n = a; n <= b; ++n) out += std::to_string(n) + ": " + text(n) + "\n";
    }
    return out;
  }
  static std::string main_line(int n) {
    if (n == 1) return "\\documentclass{article}";
    if (n == 2) return "\\usepackage{x}";
    if (n == 3) return "\\begin{document}";
    if (n == 64) return "\\end{document}";
    return "body " + std::to_string(n - 3);
  }
};

TEST_F(SmartSources, MainHeadFirstThenTheFilesHit) {
  // The centre finds nothing and the second point hits, so the third point of this box must not be
  // looked up.
  answers[2] = {{{"found", false}}, {{"found", true}, {"relPath", "chapters/ch1.tex"}, {"line", 50}}};
  answers[1] = {{{"found", true}, {"relPath", "main.tex"}, {"line", 50}}};
  answers[5] = {{{"found", true}, {"relPath", "main.tex"}, {"line", 0}}};
  state::Json anns = state::Json::parse(R"([
      {"page": 2, "quote": " q ", "rect": {"x": 0.1, "y": 0.2, "w": 0.2, "h": 0.1}, "pageWidthPt": 600, "pageHeightPt": 800},
      {"page": 3.5, "rect": {"x": 0.5, "y": 0.5, "w": 0, "h": 0}},
      {"page": 4, "rect": null},
      {"page": 5, "rect": {"x": 0.5, "y": 0.5}}])");
  std::string text = run(anns, 2, 1000);
  // Page 2 takes two lookups. The page 3.5 entry and page 5 take one each, as their boxes have no
  // size and give only a centre. The null `rect` takes none.
  ASSERT_EQ(call_count(), 4u) << "the first annotation stops at its second point; the third has no region";
  ASSERT_EQ(calls[2].size(), 2u);
  // Points are fractions of the page and the lookup wants them in page units, so they are
  // multiplied by the annotation's page size. Without a size, 612 by 792 is used, as the page 1
  // checks below show.
  EXPECT_DOUBLE_EQ(calls[2][0].x, 0.2 * 600);
  EXPECT_DOUBLE_EQ(calls[2][0].y, 0.25 * 800);
  EXPECT_DOUBLE_EQ(calls[2][1].x, 0.15 * 600);
  EXPECT_DOUBLE_EQ(calls[2][1].y, 0.225 * 800);
  // The quote goes to the lookup as it is, with its blanks.
  EXPECT_EQ(calls[2][0].hint, " q ");
  ASSERT_EQ(calls[1].size(), 1u) << "a page that is not an integer is page 1";
  EXPECT_DOUBLE_EQ(calls[1][0].x, 0.5 * 612);
  EXPECT_DOUBLE_EQ(calls[1][0].y, 0.5 * 792);
  // Line 0 counts as line 1, whose window the head already holds.
  EXPECT_EQ(text, lines("main.tex", 64, {{1, 30}, {48, 52}}, main_line) + "\n" +
                      lines("chapters/ch1.tex", 100, {{48, 52}}, [](int n) { return "chapter " + std::to_string(n); }));
}

// With no excerpt to show, the result is the project's whole files, and if the budget leaves none
// of those, the short hint.
TEST_F(SmartSources, FallsBackWhenNothingMapsOrNothingCanBeRead) {
  // Has no page, so its lookup counts under page 1, and no width or height, so there is exactly
  // one point.
  state::Json one = state::Json::parse(R"([{"rect": {"x": 0.1, "y": 0.1}}])");
  std::string sources = ai::collect_project_sources_text(pdf, 100000);
  EXPECT_EQ(run(state::Json::array(), 5, 100000), sources);
  // A budget of 0 leaves no source text, so the hint is returned.
  EXPECT_EQ(run(state::Json::parse(R"([{"id": "no region"}])"), 5, 0), ai::collect_compact_project_file_hint(pdf));
  EXPECT_EQ(call_count(), 0u);
  EXPECT_EQ(run(one, 5, 100000), sources) << "no point maps";

  // A hit outside the project (or in a file gone since) is never read; without a main file
  // nothing is left, so the fallback comes back.
  fs::remove(root / "main.tex");
  fs::remove_all(root / "chapters");
  write_file(root / "notes.md", "Notes.\n");
  answers[1] = {{{"found", true}, {"relPath", "../secret.tex"}, {"line", 1}}};
  // The scripted answer is chosen by the number of calls so far. The lookup made above would turn
  // the next one into the second, past the single answer, and the hit on `../secret.tex` would
  // never be handed out.
  calls.clear();
  std::string got = run(one, 5, 100000);
  EXPECT_EQ(call_count(), 1u);
  // The plain header, without the SyncTeX note, shows that this text comes from the whole-file
  // fallback.
  EXPECT_EQ(got, "\n===== FILE: notes.md =====\nNotes.\n");
  EXPECT_EQ(got.find("do not send"), std::string::npos);
}

// The main file comes first, then `b.tex` ahead of `a.bib`, so the order is not alphabetical. The
// file in the hidden directory is left out.
TEST(ProjectSources, WholeFilesUpToTheBudget) {
  TempDir dir;
  fs::path pdf = write_file(dir / "p/main.pdf", "%PDF");
  write_file(dir / "p/main.tex", "MAIN\n");
  write_file(dir / "p/b.tex", "\xC3\xA9\xC3\xA9\xC3\xA9");  // three characters, six bytes
  write_file(dir / "p/a.bib", "@x{}\n");
  write_file(dir / "p/.hidden/skip.tex", "never\n");
  const std::string main_block = "\n===== FILE: main.tex =====\nMAIN\n";  // 33 bytes
  // 31 bytes but 28 characters. With a budget of 33 + 31 - 3 = 61, 28 are left after the main
  // block, so this block still fits whole and the text ends at 64 bytes. Nothing remains for
  // `a.bib`.
  const std::string b_block = "\n===== FILE: b.tex =====\n\xC3\xA9\xC3\xA9\xC3\xA9";
  const std::string bib_block = "\n===== FILE: a.bib =====\n@x{}\n";
  struct Case {
    // Headers count against the budget too: 10 cuts inside the first header, and 33, the exact
    // size of the main block, leaves no trace of the next file.
    uint64_t max;
    std::string expected;
  } cases[] = {
      {100000, main_block + b_block + bib_block},
      {10, main_block.substr(0, 10)},
      {main_block.size(), main_block},
      // The cut counts characters of the block, so the last one may go past the budget in bytes.
      {main_block.size() + b_block.size() - 3, main_block + b_block},
      {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::collect_project_sources_text(pdf, c.max), c.expected) << c.max;
}

TEST(ProjectFileHint, NamesTheFirstFortyFiles) {
  TempDir dir;
  fs::path pdf = write_file(dir / "p/main.pdf", "%PDF");
  // The PDF is already there but does not count as a project file.
  EXPECT_EQ(ai::collect_compact_project_file_hint(pdf), "") << "a project without files";
  write_file(dir / "p/main.tex", "x");
  std::string names = "main.tex";
  // With `main.tex` there are 46 files. The hint lists 40: `main.tex` and s00 to s38, hence the
  // limit of 39 here. The two-digit numbers keep name order and number order the same.
  for (int i = 0; i < 45; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%02d.tex", i);
    write_file(dir / "p" / name, "x");
    if (i < 39) names += std::string(", ") + name;
  }
  // The root is expected in canonical form, which can differ from `dir` where the temporary
  // directory is reached through a symbolic link.
  EXPECT_EQ(ai::collect_compact_project_file_hint(pdf),
            "SyncTeX did not map the boxed region directly (projectRoot=`" + state::canonical_path(dir / "p").string() +
                "`). Use your workspace search/read tools on these project files as needed: " + names);
}

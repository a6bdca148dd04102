// The parsed SyncTeX data kept between lookups: read again when a compile changes the PDF or
// its SyncTeX file, dropped past its bounds, and shared by lookups on several threads.
#include "latex/compile.hpp"
#include "latex/synctex.hpp"
#include "latex/synctex_scanner.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace testing_support;
namespace fs = std::filesystem;
using state::Json;
using Clock = std::chrono::steady_clock;

namespace {

std::string document(int blank_pages_before) {
  std::string text = "\\documentclass{article}\n\\begin{document}\n";
  for (int i = 0; i < blank_pages_before; ++i) text += "\\null\\newpage\n";
  return text + "Target sentence.\n\\end{document}\n";  // line 3 + 1 for each page before
}

void compile(const fs::path& pdf) {
  auto r = latex::compile_project_latex(pdf, "pdflatex", std::nullopt);
  ASSERT_TRUE(r.ok) << r.to_json().dump(1);
}

// Three small documents compiled once for the suite: one, two and three pages.
class ThreeDocuments : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    for (int i = 0; i < 3; ++i) {
      write_file(pdf(i).parent_path() / "main.tex", document(i));
      compile(pdf(i));
    }
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path pdf(int i) { return dir_->path() / ("doc" + std::to_string(i)) / "main.pdf"; }
  static TempDir* dir_;

  Clock::time_point now = Clock::now();
  latex::SynctexCache cache{{2, std::chrono::minutes(5)}, [this] { return now; }};
};
TempDir* ThreeDocuments::dir_ = nullptr;

}  // namespace

// The author edits and recompiles: the next lookup answers from the new SyncTeX data, not the
// one read before.
TEST(SynctexCacheRecompile, ALookupAfterARecompileAnswersTheNewDocument) {
  TempDir dir;
  fs::path pdf = dir / "main.pdf";
  write_file(dir / "main.tex", document(0));
  compile(pdf);
  Json before = latex::run_synctex_forward(pdf, "main.tex", 3, 0);
  ASSERT_EQ(before["page"], 1) << before.dump();
  ASSERT_EQ(latex::run_synctex_forward(pdf, "main.tex", 3, 0), before) << "kept, the same answer";

  write_file(dir / "main.tex", document(2));
  compile(pdf);
  EXPECT_EQ(latex::run_synctex_forward(pdf, "main.tex", 5, 0)["page"], 3);
  EXPECT_EQ(latex::run_synctex_forward(pdf, "main.tex", 3, 0)["page"], 1) << "the first blank page";
}

// What counts as a change: the PDF's or either SyncTeX file's size or time, or one of them
// appearing or going away.
TEST_F(ThreeDocuments, ReadAgainWhenAFileChangesAndOnlyThen) {
  fs::path p = pdf(0);
  auto first = cache.scanner(p);
  ASSERT_TRUE(first);
  EXPECT_EQ(cache.scanner(p), first);

  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(1));
  auto after_touch = cache.scanner(p);
  EXPECT_NE(after_touch, first) << "a PDF written again with the same size";

  fs::path plain = p.parent_path() / "main.synctex";
  write_file(plain, "a SyncTeX file the library cannot read\n");
  EXPECT_EQ(cache.scanner(p), nullptr) << "the uncompressed file beside is the one read, and is unreadable";
  fs::remove(plain);
  auto again = cache.scanner(p);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->view(p.parent_path().string() + "/./main.tex", 3, 0)) << "the compressed file answers again";
}

TEST_F(ThreeDocuments, AtMostCapacityKeptTheLeastRecentlyUsedGoesFirst) {
  std::weak_ptr<latex::SynctexScanner> zero = cache.scanner(pdf(0)), one, two;
  now += std::chrono::seconds(1);
  one = cache.scanner(pdf(1));
  now += std::chrono::seconds(1);
  ASSERT_FALSE(zero.expired());
  EXPECT_EQ(cache.scanner(pdf(0)), zero.lock()) << "used again: now the most recent";
  now += std::chrono::seconds(1);
  two = cache.scanner(pdf(2));
  EXPECT_TRUE(one.expired()) << "the least recently used of three is freed";
  EXPECT_FALSE(zero.expired());
  EXPECT_FALSE(two.expired());

  // Lookups on PDFs without SyncTeX data take no room from those with it.
  TempDir plain;
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
    write_file(plain / name, "%PDF");
    now += std::chrono::seconds(1);
    EXPECT_EQ(cache.scanner(plain / name), nullptr);
  }
  EXPECT_FALSE(zero.expired());
  EXPECT_FALSE(two.expired());

  // A scanner in use when it is dropped lives on until its lookup ends.
  auto held = cache.scanner(pdf(0));
  now += std::chrono::seconds(1);
  cache.scanner(pdf(1));
  now += std::chrono::seconds(1);
  cache.scanner(pdf(2));
  std::weak_ptr<latex::SynctexScanner> dropped = held;
  EXPECT_TRUE(held->view(pdf(0).parent_path().string() + "/./main.tex", 3, 0));
  held.reset();
  EXPECT_TRUE(dropped.expired());
}

TEST_F(ThreeDocuments, IdleScannersAreDroppedBySweeps) {
  std::weak_ptr<latex::SynctexScanner> zero = cache.scanner(pdf(0));
  now += std::chrono::minutes(4);
  std::weak_ptr<latex::SynctexScanner> one = cache.scanner(pdf(1));
  now += std::chrono::minutes(2);
  cache.sweep();
  EXPECT_TRUE(zero.expired()) << "six minutes unused";
  EXPECT_FALSE(one.expired()) << "two minutes unused";
  now += std::chrono::minutes(4);
  cache.sweep();
  EXPECT_TRUE(one.expired());
}

// Nothing asks again: the cache's own thread frees the idle scanner.
TEST_F(ThreeDocuments, TheJanitorFreesAnIdleScannerWithoutAnotherLookup) {
  latex::SynctexCache quick({4, std::chrono::milliseconds(500)});
  quick.start_janitor();
  std::shared_ptr<latex::SynctexScanner> held = quick.scanner(pdf(0));
  ASSERT_TRUE(held);
  EXPECT_EQ(quick.scanner(pdf(0)), held) << "kept, not read again";
  std::weak_ptr<latex::SynctexScanner> kept = held;
  held.reset();
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!kept.expired() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(kept.expired());
}

// A file whose reading outlasts the idle limit: a sweep during the read does not throw away
// the scanner being read, so the next lookup does not read the file again.
TEST_F(ThreeDocuments, ASweepDuringASlowReadKeepsTheScannerBeingRead) {
  int reads = 0;
  latex::SynctexCache* self = nullptr;
  latex::SynctexCache slow({2, std::chrono::minutes(5)}, [this] { return now; }, [&](const fs::path&) {
    ++reads;
    now += std::chrono::minutes(10);
    self->sweep();
    return true;
  });
  self = &slow;
  std::weak_ptr<latex::SynctexScanner> first = slow.scanner(pdf(0));
  EXPECT_FALSE(first.expired());
  EXPECT_EQ(slow.scanner(pdf(0)), first.lock());
  EXPECT_EQ(reads, 1);
}

// The command thread and chat jobs look up at once, on the same PDFs and on PDFs that push
// each other out of a cache of one: every answer is the one a lone lookup gives.
TEST_F(ThreeDocuments, ConcurrentLookupsGetTheAnswersOfLoneOnes) {
  latex::SynctexCache one_slot({1, std::chrono::minutes(5)});
  std::vector<std::optional<latex::SynctexBox>> alone;
  std::vector<std::optional<latex::SynctexSpot>> alone_spot;
  auto input = [](int i) { return pdf(i).parent_path().string() + "/./main.tex"; };
  for (int i = 0; i < 3; ++i) {
    alone.push_back(latex::SynctexScanner::open(pdf(i))->view(input(i), 3 + i, 0));
    ASSERT_TRUE(alone.back()) << i;
    alone_spot.push_back(latex::SynctexScanner::open(pdf(i))->edit(alone.back()->page, alone.back()->h + 5,
                                                                    alone.back()->v - 2));
    ASSERT_TRUE(alone_spot.back()) << i;
  }
  Json tool_forward = latex::run_synctex_forward(pdf(2), "main.tex", 5, 0);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 60; ++n) {
        int i = (t + n) % 3;
        auto scanner = one_slot.scanner(pdf(i));
        if (!scanner) {
          ++wrong;
          continue;
        }
        auto box = scanner->view(input(i), 3 + i, 0);
        auto spot = scanner->edit(alone[i]->page, alone[i]->h + 5, alone[i]->v - 2);
        if (!box || box->page != alone[i]->page || box->h != alone[i]->h || box->v != alone[i]->v) ++wrong;
        if (!spot || spot->input != alone_spot[i]->input || spot->line != alone_spot[i]->line) ++wrong;
        // The process's own cache, through the tools' functions.
        if (n % 10 == t % 10 && latex::run_synctex_forward(pdf(2), "main.tex", 5, 0) != tool_forward) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

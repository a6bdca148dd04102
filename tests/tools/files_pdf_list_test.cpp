/*
 * Checks which files list_pdfs returns, under which labels and in which order. Tests lay out PDFs
 * with chosen times in temporary folders, store recent files and search roots in the state
 * document, then call the tool. Entries are gathered from the recent files first and the roots
 * after them, without repeats, and then sorted newest first. That gathering order still matters
 * after the sort, because it fixes labels, ties and what the caps leave out.
 */
#include "files_test_util.hpp"

#include <gtest/gtest.h>

using namespace files_test;
using testing_support::call_tool;
using testing_support::make_state;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

struct ListFixture : ::testing::Test {
  TempDir data, docs;
  state::SharedState st = make_state(data.path());

  // Returns only the pdfs array. An error reply is reported but does not stop the test, so the
  // comparison in the caller fails too.
  Json list(Json args = Json::object()) {
    Json r = call_tool(st, "list_pdfs", args);
    EXPECT_FALSE(r.contains("isError")) << r.dump();
    return r["structuredContent"]["pdfs"];
  }
};

TEST_F(ListFixture, EmptyWithoutStateAndTextCountsEntries) {
  Json r = call_tool(st, "list_pdfs");
  EXPECT_EQ(r["content"][0]["text"], "Found 0 PDF file(s).");
  EXPECT_EQ(r["structuredContent"], (Json{{"pdfs", Json::array()}}));

  pdf_at(docs / "a.pdf");
  r = call_tool(st, "list_pdfs", {{"root", "  file://" + docs.path().string() + "  "}});
  EXPECT_EQ(r["content"][0]["text"], "Found 1 PDF file(s).");
  const Json& e = r["structuredContent"]["pdfs"][0];
  EXPECT_EQ(e, (Json{{"label", "a.pdf"}, {"mtime", 1.7e9}, {"name", "a.pdf"}, {"path", key(docs / "a.pdf")},
                     {"size", minimal_pdf(1).size()}}));
}

TEST_F(ListFixture, RecentFirstThenRootsDeduplicatedAndSortedByTime) {
  fs::path recent = pdf_at(docs / "sub/recent.pdf", 1000);
  pdf_at(docs / "sub/Paper.PDF", 3000);
  pdf_at(docs / "sub/notes.pdf.txt", 4000);
  pdf_at(docs / "top.pdf", 2000);
  pdf_at(docs / "sub/deep/too-deep-for-root.pdf", 5000);  // depth 3 from docs, 2 from sub
  // The skipped folders get the newest time, so a file wrongly taken from them would lead the
  // list.
  pdf_at(docs / "node_modules/x.pdf", 9000);
  pdf_at(docs / ".cache/y.pdf", 9000);
  // The skip rule does not cover these two folder names, although they look like build output.
  pdf_at(docs / "Dist/kept.pdf", 500);
  pdf_at(docs / "build/kept.pdf", 500);
  // The number and the repeated path among the recent files, and the root that does not exist,
  // must be passed over without an error. sub lies inside docs, so its files are reachable from
  // both roots. Paper.PDF keeps the label sub/Paper.PDF from docs, the root that reaches it first.
  write_state(data.path(), {{"recent_pdfs", {recent.string(), 42, recent.string()}},
                            {"search_roots", {docs.path().string(), (docs / "sub").string(), "/no/such/folder"}}});

  Json pdfs = list();
  std::vector<std::pair<std::string, std::string>> got;
  for (const Json& e : pdfs) got.emplace_back(e["label"], e["name"]);
  std::vector<std::pair<std::string, std::string>> want = {
      {"deep/too-deep-for-root.pdf", "too-deep-for-root.pdf"},  // found from the nested root
      {"sub/Paper.PDF", "Paper.PDF"},
      {"top.pdf", "top.pdf"},
      {"recent.pdf", "recent.pdf"},  // a recent PDF keeps its file name as label
      {"Dist/kept.pdf", "kept.pdf"},
      {"build/kept.pdf", "kept.pdf"},  // equal times keep walk order among themselves
  };
  ASSERT_EQ(got.size(), want.size()) << pdfs.dump(1);
  // Dist and build are listed in the file system's order; compare them as a set.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], want[i]) << i;
  std::set<std::pair<std::string, std::string>> tail(got.begin() + 4, got.end());
  EXPECT_EQ(tail, (std::set<std::pair<std::string, std::string>>(want.begin() + 4, want.end())));
}

TEST_F(ListFixture, RootArgumentLeadsAndBadRootsAreIgnored) {
  TempDir other;
  pdf_at(other / "o.pdf", 10);
  pdf_at(docs / "d.pdf", 20);
  write_state(data.path(), {{"search_roots", {docs.path().string()}}});
  // d.pdf comes first because its time of 20 beats 10; passing a root does not lift its files
  // above newer ones.
  EXPECT_EQ(paths_of(list({{"root", other.path().string()}})), (std::vector{key(docs / "d.pdf"), key(other / "o.pdf")}));
  // A file, a missing folder, blanks and a number all fall back to the stored roots. That o.pdf is
  // gone again shows the earlier root argument was not stored.
  for (Json bad : {Json((docs / "d.pdf").string()), Json("/no/such"), Json("   "), Json(7)}) {
    EXPECT_EQ(paths_of(list({{"root", bad}})), std::vector{key(docs / "d.pdf")}) << bad;
  }
}

TEST_F(ListFixture, LinksBelowARootAreNotFollowed) {
  TempDir outside;
  pdf_at(outside / "far.pdf");
  fs::create_directory_symlink(outside.path(), docs / "linked");
  fs::create_symlink(outside / "far.pdf", docs / "alias.pdf");
  write_state(data.path(), {{"search_roots", {docs.path().string()}}});
  EXPECT_TRUE(list().empty());
}

TEST_F(ListFixture, OnlyTheFirstSixRootsAreWalked) {
  std::vector<TempDir> roots(7);
  Json stored = Json::array();
  for (size_t i = 0; i < roots.size(); ++i) {
    // Later roots hold newer files, so the missing r6.pdf would have been first in the list. It is
    // left out for its root's position, not for its age.
    pdf_at(roots[i] / ("r" + std::to_string(i) + ".pdf"), 100.0 + i);
    stored.push_back(roots[i].path().string());
  }
  write_state(data.path(), {{"search_roots", stored}});
  Json pdfs = list();
  ASSERT_EQ(pdfs.size(), 6u);
  for (const Json& e : pdfs) EXPECT_NE(e["name"], "r6.pdf");
}

TEST_F(ListFixture, CapEndsTheFirstRootButLaterRootsAddOneEach) {
  for (int i = 0; i < 200; ++i) pdf_at(docs / ("p" + std::to_string(i) + ".pdf"), 1000);
  std::vector<TempDir> later(3);
  Json stored = Json::array({docs.path().string()});
  for (auto& r : later) {
    pdf_at(r / "a.pdf", 50);
    pdf_at(r / "b.pdf", 50);
    stored.push_back(r.path().string());
  }
  TempDir recent_dir;
  Json recent = Json::array();
  for (int i = 0; i < 5; ++i) recent.push_back(pdf_at(recent_dir / ("r" + std::to_string(i) + ".pdf"), 10).string());
  write_state(data.path(), {{"recent_pdfs", recent}, {"search_roots", stored}});

  Json pdfs = list();
  // The cap of 120 covers recent files as well, which leaves 115 for docs. A later root is still
  // entered and stops after one file, so three roots bring the total to 123.
  EXPECT_EQ(pdfs.size(), 123u);  // 5 recent + 115 from docs, then one per later root
  size_t from_docs = 0;
  // Counts the paths that start with the docs folder. The added slash keeps a folder whose name
  // merely begins the same from matching.
  for (const Json& e : pdfs) from_docs += e["path"].get<std::string>().rfind(key(docs.path()) + "/", 0) == 0;
  EXPECT_EQ(from_docs, 115u);
}

TEST_F(ListFixture, EqualTimesKeepCollectionOrder) {
  TempDir a, b;
  // Sorting by name would put y.pdf first, so this order can only come from the recent list.
  Json recent = {pdf_at(a / "z.pdf", 77).string(), pdf_at(b / "y.pdf", 77).string()};
  write_state(data.path(), {{"recent_pdfs", recent}});
  EXPECT_EQ(paths_of(list()), (std::vector{key(a / "z.pdf"), key(b / "y.pdf")}));
}

}  // namespace

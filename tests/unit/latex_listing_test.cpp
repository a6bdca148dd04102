/*
 * Checks the listing of a project's source files and the collection of its label and bibliography
 * keys. Each listing test builds a folder on disk, passes the path of a PDF in it and reads the
 * JSON that comes back. The symbol tests first run the scanners on bare strings, then run the
 * collection over a folder, where the limits on files and keys apply.
 */
#include "latex/file_listing.hpp"
#include "latex/project_symbols.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> rel_paths(const Json& listing) {
  std::vector<std::string> out;
  for (const auto& f : listing["files"]) out.push_back(f["relPath"]);
  return out;
}

}  // namespace

TEST(ListProjectTexFiles, MainFirstThenTexThenLowerCasedPath) {
  TempDir dir;
  fs::path root = dir / "proj";
  write_file(root / "sections/main.tex", "");
  write_file(root / "refs.bib", "");
  write_file(root / "a/appendix2.tex", "");
  write_file(root / "a/Appendix.tex", "");
  write_file(root / "Zed/Zed.TEX", "");
  write_file(root / "notes.md", "");
  write_file(root / "figure.png", "");
  write_file(root / ".hidden/x.tex", "");
  write_file(root / "node_modules/y.tex", "");
  // The size cap is inclusive: a file of exactly kMaxListedFileBytes is listed and one byte more
  // leaves it out.
  write_file(root / "a/big.tex", std::string(latex::kMaxListedFileBytes + 1, 'x'));
  write_file(root / "edge.txt", std::string(latex::kMaxListedFileBytes, 'x'));
  fs::create_symlink(root / "refs.bib", root / "link.bib");

  // paper.pdf is never created; its path only serves to find the project folder.
  Json listing = latex::list_project_tex_files(root / "paper.pdf");
  EXPECT_EQ(rel_paths(listing), (std::vector<std::string>{"sections/main.tex", "a/Appendix.tex", "a/appendix2.tex",
                                                          "Zed/Zed.TEX", "edge.txt", "notes.md", "refs.bib"}));
  EXPECT_EQ(listing["mainTex"], "sections/main.tex");
  EXPECT_EQ(listing["hasTex"], true);
  EXPECT_EQ(listing["projectRoot"], root.string());
  EXPECT_EQ(listing["projectRootName"], "proj");
  const Json& main = listing["files"][0];
  EXPECT_EQ(main["isMain"], true);
  EXPECT_EQ(main["name"], "main.tex");
  EXPECT_EQ(main["size"], 0);
  EXPECT_GT(main["mtime"].get<double>(), 0);
  EXPECT_EQ(listing["files"][3]["ext"], ".tex");
  for (size_t i = 1; i < listing["files"].size(); ++i) EXPECT_EQ(listing["files"][i]["isMain"], false);
}

// The main file is chosen apart from the size cap, so mainTex can name a file that is absent from
// files. hasTex is false here because the one file listed is a .bib.
TEST(ListProjectTexFiles, MainOverTheCapIsNamedButNotListed) {
  TempDir dir;
  write_file(dir / "main.tex", std::string(latex::kMaxListedFileBytes + 1, 'x'));
  write_file(dir / "refs.bib", "");
  Json listing = latex::list_project_tex_files(dir / "main.pdf");
  EXPECT_EQ(rel_paths(listing), std::vector<std::string>{"refs.bib"});
  EXPECT_EQ(listing["mainTex"], "main.tex");
  EXPECT_EQ(listing["hasTex"], false);
}

TEST(ListProjectTexFiles, AProjectReachedThroughALinkIsListedFromItsRealFolder) {
  TempDir dir;
  fs::path real = dir / "real";
  write_file(real / "main.tex", "");
  write_file(real / "sub/a.tex", "");
  fs::create_directory_symlink(real, dir / "alias");
  Json listing = latex::list_project_tex_files(dir / "alias/main.pdf");
  // The root comes back resolved, without the alias, and the relative paths below start from that
  // same folder.
  EXPECT_EQ(listing["projectRoot"], fs::canonical(real).string());
  EXPECT_EQ(rel_paths(listing), (std::vector<std::string>{"main.tex", "sub/a.tex"}));
  EXPECT_EQ(listing["mainTex"], "main.tex");
  EXPECT_EQ(listing["files"][0]["isMain"], true);
}

TEST(ListProjectTexFiles, EmptyProject) {
  TempDir dir;
  Json listing = latex::list_project_tex_files(dir / "main.pdf");
  EXPECT_EQ(listing["files"], Json::array());
  EXPECT_TRUE(listing["mainTex"].is_null());
  EXPECT_EQ(listing["hasTex"], false);
}

// Keys are trimmed, but an empty key or one with whitespace inside is dropped, and the no-break
// space (C2 A0) counts as whitespace. After a match the scan goes on inside its braces, so a
// \label nested in an unclosed one yields two keys.
TEST(ProjectSymbols, LabelScanner) {
  EXPECT_EQ(latex::scan_labels("\\label{ eq:main }"), std::vector<std::string>{"eq:main"});
  EXPECT_EQ(latex::scan_labels("\\label{eq main}\\label{}\\label{eq\xc2\xa0nb}"), std::vector<std::string>{});
  EXPECT_EQ(latex::scan_labels("\\label{a}\\label{b}"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(latex::scan_labels("\\label{a}\\label{unclosed"), std::vector<std::string>{"a"});
  EXPECT_EQ(latex::scan_labels("\\label{\\label{x}"), (std::vector<std::string>{"\\label{x", "x"}));
}

// The key has to follow the brace on the same line and end at a comma. That is why @string gives
// nothing while @comment{a, b} gives "a": the entry type is not looked at. A key on the next line
// is not found here, unlike in bib_entry_line.
TEST(ProjectSymbols, BibScanner) {
  EXPECT_EQ(latex::scan_bib_keys("  @Article{knuth1984,\n title={x},\n}\r\n"), std::vector<std::string>{"knuth1984"});
  EXPECT_EQ(latex::scan_bib_keys("@string{foo = x}"), std::vector<std::string>{});
  EXPECT_EQ(latex::scan_bib_keys("@comment{a, b}"), std::vector<std::string>{"a"});
  EXPECT_EQ(latex::scan_bib_keys("@book{\n  key,\n}"), std::vector<std::string>{});
  EXPECT_EQ(latex::scan_bib_keys("@book{two words,"), std::vector<std::string>{});
}

TEST(ProjectSymbols, CapsOnFilesAndSortedUniqueKeys) {
  TempDir dir;
  // 61 .tex files of one label each; only 60 are taken in walk order, whichever that is.
  for (int i = 0; i < 61; ++i) write_file(dir / ("f" + std::to_string(i) + ".tex"), "\\label{k" + std::to_string(i) + "}");
  write_file(dir / "dup.bib", "@a{z,\n@b{y,\n@c{z,");
  // The padding takes this file past 2 MiB, and its key "huge" must be missing from the result
  // below.
  write_file(dir / "big.bib", "@a{huge," + std::string(2u << 20, ' '));
  write_file(dir / ".git/hidden.tex", "\\label{hidden}");
  auto symbols = latex::collect_project_symbols(dir.path());
  EXPECT_EQ(symbols.labels.size(), 60u);
  EXPECT_TRUE(std::is_sorted(symbols.labels.begin(), symbols.labels.end()));
  EXPECT_EQ(std::count(symbols.labels.begin(), symbols.labels.end(), "hidden"), 0);
  EXPECT_EQ(symbols.bib_keys, (std::vector<std::string>{"y", "z"}));
}

TEST(ProjectSymbols, AtMostSixHundredKeys) {
  TempDir dir;
  std::string text;
  // Starting at 1000 keeps each number at four digits, so text order equals numeric order and the
  // 600 keys kept out of 700 are k1000 to k1599.
  for (int i = 0; i < 700; ++i) text += "\\label{k" + std::to_string(1000 + i) + "}";
  write_file(dir / "main.tex", text);
  auto symbols = latex::collect_project_symbols(dir.path());
  ASSERT_EQ(symbols.labels.size(), 600u);
  EXPECT_EQ(symbols.labels.front(), "k1000");
  EXPECT_EQ(symbols.labels.back(), "k1599");
}

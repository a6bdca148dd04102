// The scheme's request rules over a small table made here, and the real table built
// from the page folder.
#include "shell/asset_table.hpp"
#include "asset_fixture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace testing_support;

namespace {

using Fixture = AssetFixture;

const std::string kMain = "<!DOCTYPE html>\r\n<html><head></head><body>main</body></html>\r\n";
// The explicit length 8 keeps the NUL bytes; without it the string would end right after "wOF2".
const std::string kWoff2 = std::string("wOF2\x00\x01\x00\x00", 8) + "font bytes";

TEST(AnswerAssetRequest, PathsTypesAndFallbacks) {
  // Every table here needs a sound /index.html, since any target that finds nothing else is
  // answered with it.
  Fixture f({{"/index.html", kMain},
             {"/app.embedded.js", "export const x = 1;"},
             {"/about.html", "about page"},
             {"/docs/index.html", "docs index"},
             {"/api/katex/fonts/KaTeX_Main-Regular.woff2", kWoff2},
             {"/data.bin", "\x89PNG\r\n\x1a\nrest"},
             {"/caf\xc3\xa9.js", "accented"}});
  // Body and type are settled apart from each other: /missing.js gets the main page's bytes but
  // the type of its own name. A target without a file of its own is tried with .html and as a
  // folder's index.html before the main page steps in.
  struct Case {
    std::string target, body, type;
  } cases[] = {
      {"", kMain, "text/html"},
      {"/", kMain, "text/html"},
      {"/index.html?x=1#top", kMain, "text/html"},
      {"/index.html/", kMain, "text/html"},
      {"/settings", kMain, "text/html"},  // names no file: the main page
      {"/app.embedded.js", "export const x = 1;", "text/javascript"},
      {"/app%2Eembedded.js", "export const x = 1;", "text/javascript"},
      {"/APP.EMBEDDED.JS", kMain, "text/javascript"},  // keys match exactly; the type follows the name
      {"//app.embedded.js", "export const x = 1;", "text/javascript"},
      {"/./app.embedded.js", "export const x = 1;", "text/javascript"},
      {"/about", "about page", "text/html"},
      {"/docs", "docs index", "text/html"},
      {"/docs/", "docs index", "text/html"},
      {"/missing.js", kMain, "text/javascript"},
      {"/api/katex/fonts/KaTeX_Main-Regular.woff2", kWoff2, "application/font-woff"},
      {"/data.bin", "\x89PNG\r\n\x1a\nrest", "image/png"},
      {"/caf%C3%A9.js", "accented", "text/javascript"},
      {"/caf%E9.js", kMain, "text/javascript"},  // not UTF-8: the replacement character names no file
      {"/style.CSS", kMain, "text/html"},        // an untyped name gets the sniffed type of what was found
  };
  for (const auto& c : cases) {
    // The status is 200 for the fallback too, so only the body tells a found file from a missing
    // one.
    shell::AssetAnswer a = shell::answer_asset_request(f.table(), c.target);
    EXPECT_EQ(a.status, 200) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    EXPECT_EQ(a.content_type, c.type) << c.target;
  }
}

TEST(AnswerAssetRequest, DamagedValueCountsAsMissing) {
  // Half of a compressed stream: the decoder runs out of input before the end of the text.
  std::string cut = brotli(std::string(4000, 'a') + "tail");
  cut.resize(cut.size() / 2);
  // The second list goes into the table as raw stored values, so it can hold bytes that are not a
  // valid brotli stream.
  Fixture f({{"/index.html", kMain}, {"/page.html", "the html twin"}},
            {{"/page", "not brotli at all"}, {"/cut.js", cut}, {"/extra.js", brotli("x") + "trailing"}});
  // The damaged /page does not end the search; the next candidate, /page.html, is still tried. The
  // other two have no such twin and end at the main page.
  EXPECT_EQ(shell::answer_asset_request(f.table(), "/page").body, "the html twin");
  EXPECT_EQ(shell::answer_asset_request(f.table(), "/cut.js").body, kMain);
  // A complete stream followed by extra bytes is refused as a whole, and its decoded "x" is not
  // served.
  EXPECT_EQ(shell::answer_asset_request(f.table(), "/extra.js").body, kMain);
  EXPECT_FALSE(shell::asset_lookup(f.table(), "/cut.js"));
  EXPECT_EQ(shell::asset_lookup(f.table(), "/index.html"), kMain);
}

TEST(AnswerAssetRequest, WithoutMainPageAnswers500) {
  // An empty list and one with an intact /a.js: another good file does not stand in for the main
  // page, whose stored value is damaged in both rounds.
  for (const auto& files : {std::vector<std::pair<std::string, std::string>>{},
                            std::vector<std::pair<std::string, std::string>>{{"/a.js", "a"}}}) {
    Fixture f(files, {{"/index.html", "damaged"}});
    shell::AssetAnswer a = shell::answer_asset_request(f.table(), "/nothing");
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.content_type, "text/plain");
    EXPECT_FALSE(a.body.empty());
  }
}

TEST(AnswerAssetRequest, EmptyFileIsServed) {
  Fixture f({{"/index.html", kMain}, {"/empty.js", ""}});
  // An empty body must not be mistaken for a failed lookup, which would answer with kMain.
  shell::AssetAnswer a = shell::answer_asset_request(f.table(), "/empty.js");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
}

#ifdef OSTRI_HAVE_ASSETS
// The table linked into the program holds exactly the built page folder, byte for byte.
TEST(EmbeddedAssets, HoldEveryFileOfThePageFolderExactly) {
  namespace fs = std::filesystem;
  fs::path dist = fs::path(OSTRI_BINARY_DIR) / "dist-web";
  // Keys are built as the table spells them: a leading slash, then the path below the folder with
  // forward slashes.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) files["/" + fs::relative(e.path(), dist).generic_string()] = read_file(e.path());
  // index.html, app.embedded.js, the font stacks' family list, five libraries under lib/ and twenty fonts
  ASSERT_EQ(files.size(), 28u);
  // Equal counts, together with every file being found below, also prove that the table holds
  // nothing the folder lacks.
  ASSERT_EQ(shell::embedded_assets().size(), files.size());
  for (const auto& [key, bytes] : files) {
    auto got = shell::asset_lookup(shell::embedded_assets(), key);
    ASSERT_TRUE(got) << key;
    // Comparing inside EXPECT_TRUE keeps whole fonts and scripts out of the failure message, which
    // names the key instead.
    EXPECT_TRUE(*got == bytes) << key;
  }
  EXPECT_EQ(shell::answer_asset_request(shell::embedded_assets(), "/settings").body, files["/index.html"]);
  shell::AssetAnswer font =
      shell::answer_asset_request(shell::embedded_assets(), "/api/katex/fonts/KaTeX_Main-Regular.woff2");
  EXPECT_EQ(font.content_type, "application/font-woff");
  EXPECT_EQ(font.body.size(), 26272u);
}
#endif

}  // namespace

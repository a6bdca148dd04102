// The style library's rules: ids, slugs, titles, the load that repairs the index and adopts
// loose files, and the upsert.
#include "styles/library.hpp"
#include "styles/upsert.hpp"
#include "styles_fixture.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace styles_test;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// An id is trimmed and lowered, and then taken whole or refused with the empty text; a bad
// character is never removed to make it fit. "a.b" is refused and does not become "ab". The white
// space trimmed includes the ideographic space, and 80 characters is the longest form accepted.
TEST(StyleIds, SafeFormTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Lecture_Notes-2 ", "lecture_notes-2"},
      {"a.b", ""},
      {"two words", ""},
      {"", ""},
      {" \t\n", ""},
      {std::string(80, 'a'), std::string(80, 'a')},
      {std::string(81, 'a'), ""},
      {"\u00e4bc", ""},
      {"\u3000abc\u3000", "abc"},
      // Windows device names cannot name a file there, in any case.
      {"aux", ""},
      {"CON", ""},
      {"nul", ""},
      {"Prn", ""},
      {"com1", ""},
      {"LPT9", ""},
      {"com0", "com0"},
      {"com10", "com10"},
      {"auxiliary", "auxiliary"},
  };
  for (const auto& c : cases) EXPECT_EQ(styles::safe_style_id(c.in), c.out) << c.in;
}

// Unlike the safe form, a slug repairs its input: a run of other characters, underscores included,
// becomes one dash, and dashes at the ends go. "a - . - b" gives "a-b". The result is cut at 48,
// and a device name gets "-style" added so that it can name a file.
TEST(StyleIds, SlugTable) {
  struct Case {
    std::string name, slug;
  } cases[] = {
      {"  Hello, World!  ", "hello-world"},
      {"__a__b__", "a-b"},
      {"\u00fcber style", "ber-style"},
      {"a - . - b", "a-b"},
      {"Lecture\u3000Notes", "lecture-notes"},
      {std::string(60, 'X'), std::string(48, 'x')},
      {"abcdefghij" + std::string(38, 'k') + " tail", "abcdefghij" + std::string(38, 'k')},
      {"Con", "con-style"},
      {"COM3", "com3-style"},
  };
  for (const auto& c : cases) EXPECT_EQ(styles::slugify_style_id(c.name), c.slug) << c.name;

  // Too short, or nothing ASCII: an id made from a hash, which differs from call to call.
  const std::regex hashed("style_[0-9a-f]{8}");
  // Two letters are below the least length, and the others leave nothing to build a slug from.
  for (const char* name : {"ab", "\u6570\u5b66\u5199\u4f5c", "", "!!"}) {
    std::string id = styles::slugify_style_id(name);
    EXPECT_TRUE(std::regex_match(id, hashed)) << name << " -> " << id;
    // The made id must pass the id check unchanged, or the style could not be asked for by the id
    // it was given.
    EXPECT_EQ(styles::safe_style_id(id), id);
  }
}

// A first-level heading wins over the front matter's name, then comes the trimmed fallback, and
// last "Writing Style" when that is blank too. The heading needs a space after a single "#" and
// some text: "#Tight", a tab after the mark and an empty heading are passed over.
TEST(StyleTitles, Table) {
  std::string lines20;
  for (int i = 0; i < 20; ++i) lines20 += "line\n";
  struct Case {
    std::string text, fallback, title;
  } cases[] = {
      {"intro\n# My Style\n## Sub", "fb", "My Style"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF  ---\nname: \"Quoted Name\"\n---\nbody", "fb", "Quoted Name"},
      {"---\nname: 'single'\n---\n", "fb", "single"},
      {"---\nNAME:  \"'both'\" \n---\n", "fb", "both"},
      {"---\nname: meta\n---\ntext\n# Heading Wins\n", "fb", "Heading Wins"},
      {"---\ntitle: x\nname:\n---\nno heading", "fb", "fb"},
      // A heading after the closing marker is found however far down it is.
      {"---\na: b\n---\n" + lines20 + lines20 + "# Far\n", "fb", "Far"},
      // Without front matter only the first 20 lines count.
      {lines20 + "# Line 21\n", "  fallback  ", "fallback"},
      {lines20.substr(5) + "# Line 20\n", "fb", "Line 20"},
      // An unclosed front matter is read as plain text, itself included.
      {"---\nname: open\n# Inside\n", "fb", "Inside"},
      {"## Second\n#Tight\n#\tTab\n#   \n", "fb", "fb"},
      {"# Windows\r\nmore", "fb", "Windows"},
      {"", "  ", "Writing Style"},
      {"# " + std::string(100, 'T'), "fb", std::string(64, 'T')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(styles::derive_title_from_markdown(c.text, c.fallback), c.title) << c.text.substr(0, 40);
  // The cut counts characters: 64 CJK characters are 192 bytes.
  std::string wide;
  // 70 characters are 210 bytes, enough for the cut at 64 to show.
  for (int i = 0; i < 70; ++i) wide += "\u5b57";
  EXPECT_EQ(styles::derive_title_from_markdown("# " + wide, "fb").size(), 64u * 3);
}

// GoogleTest makes a new Library for each TEST_F, and the test body derives from it, so what
// HomeAndData offers can be used there directly.
struct Library : ::testing::Test, HomeAndData {};

TEST_F(Library, LoadDropsProfilesWithoutFilesAndKeepsOtherKeys) {
  // Just kept.md exists. "gone" has no file and "bad id" is not a safe id, so both go, but "KEPT "
  // reduces to "kept" and so finds the same file, which leaves two profiles.
  write_library(Json{{"profiles",
                      {{{"id", "kept"}, {"name", "Kept"}, {"extra", 1}},
                       {{"id", "gone"}, {"name", "Gone"}},
                       "not an object",
                       {{"id", "bad id"}},
                       {{"id", "KEPT "}, {"name", "Twin"}}}},
                     {"activeIds", {"gone", " Kept", 7, "kept"}},
                     {"syncExternalAi", "no"},
                     {"custom", {{"x", true}}}},
                {{"kept", "# Kept\n"}});
  Json index = styles::load_styles_index(data.path());
  ASSERT_EQ(index["profiles"].size(), 2u);
  EXPECT_EQ(index["profiles"][0], (Json{{"id", "kept"}, {"name", "Kept"}, {"extra", 1}}));
  EXPECT_EQ(index["profiles"][1]["id"], "KEPT ");  // stored profiles are kept as stored
  // The active ids, unlike the profiles, are put in their safe form. "gone" falls out with its
  // profile and 7 is no text, while the repeat that " Kept" turns into is left in.
  EXPECT_EQ(index["activeIds"], (Json{"kept", "kept"}));
  // A value of the wrong kind is passed on as stored; the default is for a missing key.
  EXPECT_EQ(index["syncExternalAi"], "no");
  EXPECT_EQ(index["custom"], (Json{{"x", true}}));
}

TEST_F(Library, DamagedOrMissingIndexLoadsEmptyWithDefaults) {
  // An index that is JSON but no object, one that does not parse, and, for the empty text, no
  // index at all.
  for (std::string stored : {std::string("[1, 2]"), std::string("{not json"), std::string()}) {
    // The round before has left an index behind, so the missing case has to remove it first.
    if (stored.empty()) fs::remove(lib() / "index.json");
    else write_file(lib() / "index.json", stored);
    Json index = styles::load_styles_index(data.path());
    EXPECT_EQ(index, (Json{{"profiles", Json::array()}, {"activeIds", Json::array()}, {"syncExternalAi", true}}))
        << stored;
  }
}

// A loose file is adopted when its extension is .md in either case and its stem makes a safe id.
// That rules out the name with a space, the device name, the .txt file and the folder, and leaves
// three.
TEST_F(Library, AdoptsLooseFilesAndRenamesThemToTheirId) {
  write_file(lib() / "Notes_One.MD", "# Loose Heading\nbody\n");
  write_file(lib() / "plain.md", "no heading");
  write_file(lib() / "has space.md", "# Never\n");
  write_file(lib() / "con.md", "# Device name\n");
  write_file(lib() / "other.txt", "# Not markdown\n");
  write_file(lib() / "bad.md", std::string("\xff\xfe", 2));
  fs::create_directories(lib() / "folder.md");

  Json index = styles::load_styles_index(data.path());
  // The order in which a folder lists its files is not fixed, so the profiles are looked up by id
  // and not by place.
  std::map<std::string, Json> by_id;
  for (const Json& p : index["profiles"]) by_id[p["id"]] = p;
  // This has to stop the test on a wrong count, because operator[] on the map below would quietly
  // add a null entry for an id that was not adopted.
  ASSERT_EQ(by_id.size(), 3u) << index.dump(2);
  EXPECT_EQ(by_id["notes_one"]["name"], "Loose Heading");
  EXPECT_EQ(by_id["notes_one"]["fileName"], "notes_one.md");
  EXPECT_EQ(by_id["notes_one"]["sourceDesc"], "Local Markdown file");
  EXPECT_TRUE(by_id["notes_one"]["updatedAt"].is_number_float());
  EXPECT_EQ(by_id["plain"]["name"], "plain");
  EXPECT_EQ(by_id["bad"]["name"], "bad");  // unreadable as UTF-8: the id is its title
  // The id names the file on a case-sensitive file system too.
  EXPECT_EQ(read_file(style_file("notes_one")), "# Loose Heading\nbody\n");
  EXPECT_FALSE(fs::exists(lib() / "Notes_One.MD"));
  // The load writes no index.
  EXPECT_FALSE(fs::exists(lib() / "index.json"));
}

TEST_F(Library, RenameNeverOverwritesAStyleOfTheSameIdInOtherCase) {
  // Both stems reduce to the id "twin". On a case-sensitive file system these are two files, and
  // renaming the first to its id would destroy the second.
  write_file(lib() / "Twin.md", "# Upper\n");
  write_file(lib() / "twin.md", "# Lower\n");
  Json index = styles::load_styles_index(data.path());
  ASSERT_EQ(index["profiles"].size(), 1u);
  // The file already named by the id supplies the profile; the other one is neither listed nor
  // touched.
  EXPECT_EQ(index["profiles"][0]["name"], "Lower");
  EXPECT_EQ(read_file(lib() / "Twin.md"), "# Upper\n");
  EXPECT_EQ(read_file(lib() / "twin.md"), "# Lower\n");
}

// With no id asked for, or one that is not safe, the id is the name's slug, and a number from 2
// upwards is added while that is taken. A safe id that is asked for means replace, whatever its
// case and outer blanks.
TEST_F(Library, UpsertMakesDistinctIdsAndReplacesByRequestedId) {
  auto first = styles::upsert_style_profile(data.path(), std::nullopt, "Proof Style", "a", std::nullopt, "");
  auto second = styles::upsert_style_profile(data.path(), std::nullopt, "Proof Style", "b", std::nullopt, "");
  auto third = styles::upsert_style_profile(data.path(), std::string("bad id"), "Proof Style", "c", std::nullopt, "");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->profile["id"], "proof-style");
  EXPECT_EQ(second->profile["id"], "proof-style-2");
  EXPECT_EQ(third->profile["id"], "proof-style-3");

  auto replaced = styles::upsert_style_profile(data.path(), std::string(" Proof-Style "), "", "\n\n  new text  \n",
                                               std::nullopt, "");
  ASSERT_TRUE(replaced);
  // The text is trimmed and ends in exactly one line break, and the same form goes to the file.
  // That is 8 characters and the break, hence the charCount of 9 below.
  EXPECT_EQ(replaced->content, "new text\n");
  EXPECT_EQ(read_file(style_file("proof-style")), "new text\n");
  Json profiles = index()["profiles"];
  ASSERT_EQ(profiles.size(), 3u);
  // Replacing takes the old profile out and appends the new one, so a profile's place in the list
  // is not stable across saves.
  EXPECT_EQ(profiles[2]["id"], "proof-style");  // moved to the end
  EXPECT_EQ(profiles[2]["name"], "Writing Style");  // no name and no heading
  EXPECT_EQ(profiles[2]["sourceDesc"], "Custom Markdown Style");
  EXPECT_EQ(replaced->profile["absPath"], state::path_key(style_file("proof-style")));
  EXPECT_EQ(replaced->profile["charCount"], 9);
}

TEST_F(Library, UpsertKeepsTheStoredSourceAndLeavesOneProfileOfTwins) {
  write_library(Json{{"profiles",
                      {{{"id", "twin"}, {"sourceDesc", "first"}}, {{"id", "TWIN"}, {"sourceDesc", "second"}}}}},
                {{"twin", "x"}});
  // Both profiles must survive the load, or the upsert would have no twins to merge.
  ASSERT_EQ(styles::load_styles_index(data.path())["profiles"].size(), 2u);
  // The blank source means keep the stored one. Both twins match the id and are removed, and the
  // later one's source is the one carried over.
  auto saved = styles::upsert_style_profile(data.path(), std::string("twin"), "Twin", "y", std::nullopt, "  ");
  ASSERT_TRUE(saved);
  Json profiles = index()["profiles"];
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0]["sourceDesc"], "second");
  // A source that is not blank replaces the stored one, trimmed.
  ASSERT_TRUE(styles::upsert_style_profile(data.path(), std::string("twin"), "Twin", "y", std::nullopt, " mine "));
  EXPECT_EQ(index()["profiles"][0]["sourceDesc"], "mine");
}

// The rows are steps, not separate cases: each starts from the list the one before left. From b,
// a, b the false leaves a alone, and the next true then gives a, b. Reordering the rows changes
// what they expect.
TEST_F(Library, UpsertActivationTable) {
  write_library(Json{{"profiles", {{{"id", "a"}}, {{"id", "b"}}}}, {"activeIds", {"b", "a", "b"}}},
                {{"a", "A"}, {"b", "B"}});
  struct Case {
    std::optional<bool> active;
    Json after;
  } cases[] = {
      {std::nullopt, Json{"b", "a", "b"}},
      {true, Json{"b", "a", "b"}},   // present already: left where it is
      {false, Json{"a"}},            // every copy removed
      {true, Json{"a", "b"}},        // appended
      {true, Json{"a", "b"}},        // twice: still one
  };
  for (const auto& c : cases) {
    // The id and text stay the same in every step, so the active flag alone accounts for a change
    // in the list.
    ASSERT_TRUE(styles::upsert_style_profile(data.path(), std::string("b"), "B", "B", c.active, ""));
    EXPECT_EQ(index()["activeIds"], c.after);
  }
}

TEST_F(Library, UpsertRefusesBlankContentAndAnUnwritableFileChangesNoIndex) {
  // Activation is asked for as well, so a refusal that came too late would show as an index on
  // disk.
  auto blank = styles::upsert_style_profile(data.path(), std::nullopt, "x", " \n\t ", true, "");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "写作风格 Markdown 内容不能为空。");
  EXPECT_FALSE(fs::exists(lib() / "index.json"));

  fs::create_directories(style_file("taken"));  // a folder where the style file would go
  // The style file cannot be written, and the index must then stay unwritten too; otherwise it
  // would list a style that has no text.
  auto failed = styles::upsert_style_profile(data.path(), std::string("taken"), "x", "text", true, "");
  ASSERT_FALSE(failed);
  // The message is not fixed here, just that there is one to show.
  EXPECT_FALSE(failed.error().empty());
  EXPECT_FALSE(fs::exists(lib() / "index.json"));
}

TEST_F(Library, UpsertNameIsCutTo64Characters) {
  // The blanks go before the cut, so they use up none of the 64. The id made from the same 70
  // letters has its own, shorter limit of 48.
  auto saved = styles::upsert_style_profile(data.path(), std::nullopt, "  " + std::string(70, 'n') + "  ", "t",
                                            std::nullopt, "");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->profile["name"], std::string(64, 'n'));
  EXPECT_EQ(saved->profile["id"], std::string(48, 'n'));
}

}  // namespace

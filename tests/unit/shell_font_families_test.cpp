/*
 * Checks which font families count as drawn, and how the answers get from a JSON list of names to
 * a script for the page. The first test asks fontconfig through a private configuration, so its
 * results follow from the rules in kConfig; the last runs the whole path on the machine's own
 * configuration. The two between them test the parsing of the list and the writing of the script
 * without fontconfig. Both fontconfig tests need the DejaVu fonts to be installed.
 */
#include "shell/font_families.hpp"

#include "asset_fixture.hpp"
#include "core/json.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// A fontconfig configuration of its own: the DejaVu fonts only, and the kinds of rule a
// user's or a distribution's configuration holds.
constexpr const char* kConfig = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>CACHE</cachedir>
  <!-- a metric alias: the engine takes DejaVu Serif for it -->
  <alias binding="same"><family>Strong Alias</family><accept><family>DejaVu Serif</family></accept></alias>
  <!-- a family put after the request, weakly: the engine goes on to the stack's next family -->
  <alias><family>Weak Alias</family><accept><family>DejaVu Serif</family></accept></alias>
  <!-- a family preferred to the request: the engine draws with it -->
  <alias><family>Preferred</family><prefer><family>DejaVu Serif</family></prefer></alias>
  <!-- a family put in front of the request: the engine draws with it -->
  <match target="pattern">
    <test name="family"><string>Put In Front</string></test>
    <edit name="family" mode="prepend"><string>DejaVu Sans Mono</string></edit>
  </match>
  <!-- a font with a second family name, as fonts with a localized name have: the engine
       takes any of a font's names -->
  <match target="scan">
    <test name="family"><string>DejaVu Sans Mono</string></test>
    <edit name="family" mode="prepend"><string>Second Name Mono</string></edit>
  </match>
  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
</fontconfig>
)";

// Lets a unique_ptr own the configuration, so it is released on the failure path of load_config as
// well.
struct ConfigFree {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};

// Gives null when the file cannot be loaded or the fonts cannot be scanned. The configuration is
// only handed to the caller, not made the process's current one, so other tests in the same
// process keep theirs.
std::unique_ptr<FcConfig, ConfigFree> load_config(const TempDir& dir) {
  std::string text = kConfig;
  // The search heeds case, so it passes over the "cachedir" tag and finds the placeholder, whose
  // five letters make way for a path inside the temporary folder.
  text.replace(text.find("CACHE"), 5, (dir / "cache").string());
  write_file(dir / "fonts.conf", text);
  // A created configuration starts without the system's files, so no rule outside fonts.conf can
  // sway the answers.
  std::unique_ptr<FcConfig, ConfigFree> config(FcConfigCreate());
  // Loading has to come first: building scans the folders the file names and applies its scan
  // rule, which gives DejaVu Sans Mono its second name.
  if (!FcConfigParseAndLoad(config.get(), reinterpret_cast<const FcChar8*>((dir / "fonts.conf").c_str()), FcTrue) ||
      !FcConfigBuildFonts(config.get()))
    return nullptr;
  return config;
}

}  // namespace

TEST(DrawnFontFamilies, AFamilyIsDrawnWhenFontconfigGivesItOrAStrongAliasOfIt) {
  TempDir dir;
  auto config = load_config(dir);
  ASSERT_TRUE(config);
  // "Strong Alias" and "Weak Alias" accept the same font and differ only in binding="same", which
  // alone turns the answer from false to true.
  struct Case {
    const char* family;
    bool drawn;
  } cases[] = {
      {"DejaVu Sans", true},
      {"dejavu serif", true},  // fontconfig's names match whatever their case
      {"Ostri Missing Font", false},
      {"Strong Alias", true},
      {"Weak Alias", false},
      {"Preferred", true},
      {"Put In Front", true},
      {"DejaVu Sans Mono", true},  // the font's second name
      {"Second Name Mono", true},
  };
  std::vector<std::string> families;
  for (const auto& c : cases) families.push_back(c.family);
  auto answers = shell::drawn_font_families(families, config.get());
  ASSERT_TRUE(answers);
  // One answer for each name asked, the undrawn ones included. They are looked up by the name as
  // it was asked, so "dejavu serif" stays in lower case.
  ASSERT_EQ(answers->size(), std::size(cases));
  for (const auto& c : cases) EXPECT_EQ(answers->at(c.family), c.drawn) << c.family;
}

// Inside an array, entries that are not strings or are empty are skipped and the rest kept. Text
// that is cut short, empty or not an array gives no names at all, and an object's keys are not
// taken for names.
TEST(FontFamilyList, OnlyAnArrayOfNamesIsAList) {
  struct Case {
    const char* text;
    std::vector<std::string> families;
  } cases[] = {
      {R"(["Inter", "Segoe UI"])", {"Inter", "Segoe UI"}},
      {R"(["Inter", 3, "", null, "Consolas"])", {"Inter", "Consolas"}},
      {R"({"Inter": true})", {}},
      {"[\"Inter\"", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::parse_font_family_list(c.text), c.families) << c.text;
}

TEST(FontFamiliesScript, HandsTheAnswersOverAsOneFrozenTableOrNothing) {
  EXPECT_EQ(shell::font_families_script(std::nullopt), "");
  EXPECT_EQ(shell::font_families_script(std::map<std::string, bool>{}), "");
  // A name no stack holds today, with what would end a string or a script in it.
  std::map<std::string, bool> answers{{"Inter", true}, {"Odd \"</script>\u2028 Face", false}};
  std::string script = shell::font_families_script(answers);
  const std::string head = "globalThis.__TWV_FONT_FAMILIES__ = Object.freeze(";
  // Searching backwards from position 0 tests only the start of the script. The cuts below rely on
  // this head and on the two closing characters, so a mismatch ends the test here.
  ASSERT_EQ(script.rfind(head, 0), 0u) << script;
  ASSERT_EQ(script.substr(script.size() - 2), ");");
  // The line separator in the odd name must therefore come out escaped. The loop reads unsigned
  // char because bytes from 0x80 up would be negative in a signed char and pass unnoticed.
  for (unsigned char ch : script) EXPECT_LT(ch, 0x80) << script;
  // What is left between the head and the closing ");" must parse as JSON and equal the answers,
  // so the escaping has not altered a name.
  state::Json table = state::Json::parse(script.substr(head.size(), script.size() - head.size() - 2));
  EXPECT_EQ(table, state::Json(answers));
}

TEST(FontFamilyCheck, AnswersForTheListThePageFolderHoldsOrNoScript) {
  const std::string list = R"(["DejaVu Sans", "Ostri Missing Font"])";
  const std::string page = "<!doctype html><title>page</title>";
  // The files are the page folder's contents, as path and text; the page itself is the same in
  // each case, so only the list decides whether there is a script.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool script;
  } cases[] = {
      {"the list", {{"/index.html", page}, {std::string(shell::kFontFamiliesAsset), list}}, true},
      {"no list", {{"/index.html", page}}, false},
      {"a damaged list", {{"/index.html", page}, {std::string(shell::kFontFamiliesAsset), "{\"DejaVu Sans\""}}, false},
  };
  for (const auto& c : cases) {
    AssetFixture table(c.files);
    shell::FontFamilyCheck check(table.table());
    std::string script = check.script(std::chrono::seconds(30));
    // A missing list and a damaged one end alike: an empty script, not an error.
    if (!c.script) {
      EXPECT_EQ(script, "") << c.name;
      continue;
    }
    ASSERT_NE(script.find("__TWV_FONT_FAMILIES__"), std::string::npos) << c.name;
    // The machine's own configuration: its DejaVu Sans is drawn, a made-up family is not.
    EXPECT_NE(script.find("\"DejaVu Sans\":true"), std::string::npos) << script;
    EXPECT_NE(script.find("\"Ostri Missing Font\":false"), std::string::npos) << script;
  }
}

/*
 * Checks how editor preferences are cleaned and how they are stored. The first tests call
 * sanitize_editor_prefs directly with an input and an optional base and compare the whole result,
 * so a stray key fails a case just as a wrong value does. The later tests go through a state built
 * on a temporary folder and look both at what its methods return and at what state.json holds,
 * because a read must leave the file alone while a save merges into it.
 */
#include "core/editor_prefs.hpp"

#include "core/app_state.hpp"
#include "core/documents.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
using state::Json;

namespace {

// These are the values a missing or wrongly typed key falls back to; a default changed in the code
// under test has to be changed here too.
Json defaults() {
  return Json::parse(R"({"customFont":"","fontFamily":"mono","fontSize":13,"lineHeight":1.55,"lineWrap":true})");
}

// Replacing one key in the full default object also proves that the other four keys stayed as they
// were.
Json with(const char* key, Json value) {
  Json out = defaults();
  out[key] = std::move(value);
  return out;
}

}  // namespace

// A number out of range is clamped, while a value of the wrong type is ignored: font size 100
// gives 28, but the string "14" leaves 13. The huge values check that clamping survives numbers no
// int can hold. A custom font loses its quotes, semicolons, angle brackets, braces and line
// breaks, is trimmed, and is cut to 80 characters.
TEST(SanitizeEditorPrefs, EachKeyFollowsItsRule) {
  struct Case {
    Json input;
    Json expected;
  } cases[] = {
      {Json::object(), defaults()},
      {Json{{"fontSize", 20}}, with("fontSize", 20)},
      {Json{{"fontSize", 14.5}}, with("fontSize", 15)},
      {Json{{"fontSize", -14.5}}, with("fontSize", 10)},
      {Json{{"fontSize", 13.4}}, with("fontSize", 13)},
      {Json{{"fontSize", 9}}, with("fontSize", 10)},
      {Json{{"fontSize", 100}}, with("fontSize", 28)},
      {Json{{"fontSize", -3}}, with("fontSize", 10)},
      {Json{{"fontSize", 1e300}}, with("fontSize", 28)},
      {Json{{"fontSize", -1e300}}, with("fontSize", 10)},
      {Json{{"fontSize", 18446744073709551615ull}}, with("fontSize", 28)},
      {Json{{"fontSize", "14"}}, defaults()},
      {Json{{"fontFamily", "  serif "}}, with("fontFamily", "serif")},
      {Json{{"fontFamily", "Serif"}}, defaults()},
      {Json{{"fontFamily", "custom"}}, with("fontFamily", "custom")},
      {Json{{"fontFamily", "jetbrains"}}, with("fontFamily", "jetbrains")},
      {Json{{"fontFamily", "comic"}}, defaults()},
      {Json{{"fontFamily", 3}}, defaults()},
      // The page's own families are kept too, so its choice survives a restart.
      {Json{{"fontFamily", "default-mono"}}, with("fontFamily", "default-mono")},
      {Json{{"fontFamily", "modern-code"}}, with("fontFamily", "modern-code")},
      {Json{{"fontFamily", "courier"}}, with("fontFamily", "courier")},
      {Json{{"fontFamily", "sans"}}, with("fontFamily", "sans")},
      {Json{{"customFont", "  Fira Code "}}, with("customFont", "Fira Code")},
      {Json{{"customFont", "a\"b'c;d<e>f{g}h\r\ni"}}, with("customFont", "abcdefghi")},
      {Json{{"customFont", std::string(100, 'x')}}, with("customFont", std::string(80, 'x'))},
      {Json{{"customFont", " ;{}\"' "}}, with("customFont", "")},
      {Json{{"lineHeight", 1}}, with("lineHeight", 1.2)},
      {Json{{"lineHeight", 3}}, with("lineHeight", 2.2)},
      {Json{{"lineHeight", 1.234}}, with("lineHeight", 1.23)},
      {Json{{"lineHeight", 1.235}}, with("lineHeight", 1.24)},
      {Json{{"lineHeight", 1.58}}, with("lineHeight", 1.58)},
      {Json{{"lineHeight", "1.5"}}, defaults()},
      {Json{{"lineWrap", false}}, with("lineWrap", false)},
      {Json{{"lineWrap", "false"}}, defaults()},
      {Json{{"lineWrap", 0}}, defaults()},
      {Json{{"other", 1}, {"fontSize", 16}}, with("fontSize", 16)},
      {Json::array({1}), defaults()},
      {Json(5), defaults()},
      {Json(nullptr), defaults()},
  };
  for (const auto& c : cases) {
    // With no base given, the defaults are the starting point for each row.
    EXPECT_EQ(state::sanitize_editor_prefs(&c.input, nullptr), c.expected) << c.input.dump();
  }
}

TEST(SanitizeEditorPrefs, CustomFontIsCutByCharactersNotBytes) {
  std::string e_acute;
  for (int i = 0; i < 90; ++i) e_acute += "\xC3\xA9";
  Json input{{"customFont", e_acute}};
  // The input is 90 characters of two bytes each, 180 bytes in all. Keeping 80 characters means
  // keeping 160 bytes; a cut at 80 bytes would leave just 40 characters.
  EXPECT_EQ(state::sanitize_editor_prefs(&input, nullptr)["customFont"], e_acute.substr(0, 160));
}

TEST(SanitizeEditorPrefs, StartsFromAnObjectBaseWithAllItsKeys) {
  Json base{{"fontSize", 20}, {"extra", "kept"}};
  Json input{{"lineWrap", false}};
  // An object base is taken as it is: its unknown key stays, and the keys it lacks, such as
  // lineHeight, are not filled in from the defaults.
  EXPECT_EQ(state::sanitize_editor_prefs(&input, &base),
            (Json{{"fontSize", 20}, {"extra", "kept"}, {"lineWrap", false}}));
  // A base that is not an object counts as no base, and a null input changes nothing, so the plain
  // defaults come back.
  Json not_object = Json::array();
  EXPECT_EQ(state::sanitize_editor_prefs(nullptr, &not_object), defaults());
}

TEST(EditorPrefsInState, SaveMergesIntoWhatIsStored) {
  TempDir dir;
  auto st = make_state(dir.path());
  EXPECT_EQ(st->get_editor_prefs(), defaults());
  EXPECT_FALSE(fs::exists(dir / "state.json"));  // reading writes nothing

  Json expected = with("fontSize", 18);
  expected["fontFamily"] = "courier";
  EXPECT_EQ(st->save_editor_prefs(Json{{"fontFamily", "courier"}, {"fontSize", 18}}), expected);
  // This save names the size alone, so the family can come only from what the previous save
  // stored.
  Json stored = st->save_editor_prefs(Json{{"fontSize", 20}});
  EXPECT_EQ(stored["fontFamily"], "courier");
  EXPECT_EQ(stored["fontSize"], 20);
  EXPECT_EQ(st->save_editor_prefs(Json::object()), stored);
  EXPECT_EQ(state::load_json_dict(dir / "state.json")["editor_prefs"], stored);

  // A fresh state on the same folder (a restart) reads the page's family back.
  EXPECT_EQ(make_state(dir.path())->get_editor_prefs()["fontFamily"], "courier");
}

TEST(EditorPrefsInState, StoredValuesAreSanitizedOnReadAndExtraKeysDroppedOnSave) {
  TempDir dir;
  write_file(dir / "state.json", R"({"editor_prefs": {"fontSize": 50, "extra": 1}, "other": true})");
  auto st = make_state(dir.path());
  EXPECT_EQ(st->get_editor_prefs(), with("fontSize", 28));
  EXPECT_EQ(state::load_json_dict(dir / "state.json")["editor_prefs"]["extra"], 1);  // not rewritten by a read
  // Even an empty save rewrites the stored preferences: 50 becomes 28 on disk and the extra key
  // goes, while the document's unrelated "other" key has to survive.
  st->save_editor_prefs(Json::object());
  Json doc = state::load_json_dict(dir / "state.json");
  EXPECT_EQ(doc["editor_prefs"], with("fontSize", 28));
  EXPECT_EQ(doc["other"], true);

  // The file changes under a live state, so the next read must notice the new content as well as
  // cope with its wrong type.
  write_file(dir / "state.json", R"({"editor_prefs": "not an object"})");
  EXPECT_EQ(st->get_editor_prefs(), defaults());
}

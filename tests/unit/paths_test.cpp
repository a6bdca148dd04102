/*
 * Checks the path functions in state:: against inputs with known results: which folder is home and
 * where data goes, how a path is cleaned by its text or by following links, and which path
 * arguments in JSON are accepted. Tests with many inputs loop over a table of cases, and a new
 * rule usually needs just another row. The environment cases build their settings with only(), so
 * that the variables of the machine running the tests do not decide a result. Cases about links
 * and existing files create them in a TempDir.
 */
#include "core/paths.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
using state::Json;

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// Every variable the home and data-folder rules read, unset unless a case sets it.
Env only(Env set) {
  // nullopt stands for a variable that must be absent. A variable the rules start to read has to
  // be added here, or its value on the test machine leaks into the cases.
  Env all{{"USERPROFILE", std::nullopt},
          {"HOMEDRIVE", std::nullopt},
          {"HOMEPATH", std::nullopt},
          {"HOME", std::nullopt},
          {"TAVRIN_DATA_DIR", std::nullopt}};
  for (auto& [k, v] : set) all[k] = v;
  return all;
}

}  // namespace

// The order is USERPROFILE, then HOMEDRIVE joined with HOMEPATH, then HOME, then ".". A blank
// USERPROFILE or HOME is passed over, but an empty HOMEPATH still counts as set: "C:" and "" give
// "C:", while a missing HOMEPATH moves on to HOME.
TEST(HomeDir, FirstRuleThatAppliesWins) {
  struct Case {
    Env env;
    std::string home;
  } cases[] = {
      {only({{"USERPROFILE", "C:\\Users\\u1"}, {"HOME", "/home/me"}}), "C:\\Users\\u1"},
      {only({{"USERPROFILE", " /padded "}}), " /padded "},  // taken unchanged
      {only({{"USERPROFILE", "  "}, {"HOMEDRIVE", "C:"}, {"HOMEPATH", ""}, {"HOME", "/home/me"}}), "C:"},
      {only({{"HOMEDRIVE", "C:"}, {"HOMEPATH", "\\Users\\u1"}}), "C:\\Users\\u1"},
      {only({{"HOMEDRIVE", "C:"}, {"HOME", "/home/me"}}), "/home/me"},          // HOMEPATH missing
      {only({{"USERPROFILE", "\xff\xfe"}, {"HOME", "/home/me"}}), "/home/me"},  // not Unicode: unset
      {only({{"HOME", "/home/me"}}), "/home/me"},
      {only({{"HOME", " \t"}}), "."},
      {only({}), "."},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.env);
    EXPECT_EQ(state::home_dir(), state::fs::path(c.home)) << c.home;
  }
}

// TAVRIN_DATA_DIR is trimmed, the wide space U+3000 included, and then used as it is, without the
// tail. When it is blank or not Unicode, the tail is put below the home folder, which is "." when
// nothing is set.
TEST(DefaultDataDir, EnvironmentThenHome) {
  const state::fs::path tail = state::fs::path(".gemini") / "antigravity" / "plugin_data" / "tavrin";
  struct Case {
    Env env;
    state::fs::path expected;
  } cases[] = {
      {only({{"TAVRIN_DATA_DIR", "  D:\\data \u3000"}, {"HOME", "/home/me"}}), "D:\\data"},
      {only({{"TAVRIN_DATA_DIR", "   "}, {"HOME", "/home/me"}}), state::fs::path("/home/me") / tail},
      {only({{"TAVRIN_DATA_DIR", "\xff"}, {"HOME", "/home/me"}}), state::fs::path("/home/me") / tail},
      {only({{"USERPROFILE", "C:\\Users\\u1"}}), state::fs::path("C:\\Users\\u1") / tail},
      {only({}), state::fs::path(".") / tail},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.env);
    EXPECT_EQ(state::default_data_dir(), c.expected);
  }
}

// None of these paths has to exist. A relative one is first put below the current folder:
// "./b/../../z" enters b, leaves it, then leaves the current folder too, giving z beside it. At
// the root, ".." has nothing to remove, so "/../x" is "/x".
TEST(NormalizeLexical, ResolvesDotsByTextAlone) {
  auto cwd = state::fs::current_path();
  struct Case {
    std::string in;
    state::fs::path out;
  } cases[] = {
      {"/a/./b/../c.pdf", "/a/c.pdf"},
      {"/../x", "/x"},
      {"/a/b/", "/a/b"},
      {"/", "/"},
      {"/No/Such/CASE.pdf", "/No/Such/CASE.pdf"},
      {"b/c.pdf", cwd / "b" / "c.pdf"},
      {"./b/../../z", cwd.parent_path() / "z"},
  };
  for (const auto& c : cases) EXPECT_EQ(state::normalize_lexical(c.in), c.out) << c.in;
}

// The UNC form needs its own rule: dropping only the first four characters would leave
// "UNC\srv\share\x", so the two leading backslashes of a share are put back. A bare "\\?" lacks
// the closing backslash and is no prefix.
TEST(StripWinVerbatim, OnlyTheVerbatimPrefixesChange) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\\\\?\\C:\\x", "C:\\x"}, {"\\\\?\\UNC\\srv\\share\\x", "\\\\srv\\share\\x"},
      {"C:\\x", "C:\\x"},        {"/tmp/a.pdf", "/tmp/a.pdf"},
      {"\\\\?", "\\\\?"},
  };
  for (const auto& c : cases) EXPECT_EQ(state::strip_win_verbatim(c.in).string(), c.out) << c.in;
}

// Decoding is one pass: "%2541" turns into "%41" and is not decoded again to "A". Bad UTF-8 is
// replaced only after the bytes are joined, so "%E2%82%AC" gives one whole character while a lone
// "%FF" becomes U+FFFD.
TEST(PercentDecodeLossy, DecodesOnlyWholeEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"%41", "A"},     {"%4a", "J"},
      {"%4A", "J"},     {"%zz", "%zz"},
      {"x%4", "x%4"},   {"%", "%"},
      {"100%", "100%"}, {"%FF", "\xEF\xBF\xBD"},
      {"a%20b", "a b"}, {"%E2%82%AC", "\xE2\x82\xAC"},
      {"%%41", "%A"},   {"%2541", "%41"},
  };
  for (const auto& c : cases) EXPECT_EQ(state::percent_decode_lossy(c.in), c.out) << c.in;
}

// A dot that opens the name starts no extension, a final dot is one by itself, and dots in folder
// names do not count. Only A to Z are lowered, so the two bytes C3 84 stay. That literal is split
// because "\x84B" would be read as a single escape.
TEST(ExtLower, LastComponentsExtensionWithAsciiLowered) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Paper.PDF", ".pdf"},
      {"archive.tar.GZ", ".gz"},
      {"README", ""},
      {".bashrc", ""},
      {"notes.", "."},
      {"/d.dir/file", ""},
      {"/d/x.TeX", ".tex"},
      {"x.\xC3\x84"
       "B",
       ".\xC3\x84"
       "b"},
      {"bad.\xff", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(state::ext_lower(c.in), c.out) << c.in;
}

TEST(CanonicalPath, ResolvesLinksWhenThePathExists) {
  TempDir dir;
  auto real = write_file(dir / "real" / "Paper.pdf", "%PDF");
  state::fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(state::canonical_path(dir / "link" / "." / "Paper.pdf"), real);
  // The key through the link equals the real file's path, so both spellings of one file share a
  // key.
  EXPECT_EQ(state::path_key(dir / "link" / "Paper.pdf"), real.string());
  // Nothing there: the lexical form, links left as written.
  EXPECT_EQ(state::canonical_path(dir / "link" / "x" / ".." / "gone.pdf"), dir / "link" / "gone.pdf");
}

// Nothing exists at this path, so the lexical form is used. The bad byte becomes U+FFFD, which
// means such a key no longer names the file on disk.
TEST(PathKey, ReplacesInvalidUtf8) {
  EXPECT_EQ(state::path_key("/nowhere/a\xff.pdf"), "/nowhere/a\xEF\xBF\xBD.pdf");
}

TEST(NormalizeRawPath, ReadsOnlyUsableTexts) {
  TempDir dir;
  auto spaced = write_file(dir / "My Docs" / "a.pdf", "%PDF");
  // The name really contains "%20"; decoding a plain path would look for "a b.pdf" instead.
  auto literal = write_file(dir / "a%20b.pdf", "%PDF");
  state::fs::create_symlink(spaced, dir / "alias.pdf");
  const std::string d = dir.path().string();

  struct Case {
    Json value;
    std::optional<state::fs::path> out;
  } cases[] = {
      {Json(spaced.string()), spaced},
      {Json("  \t" + spaced.string() + " \n"), spaced},
      {Json("file://" + d + "/My%20Docs/a.pdf"), spaced},
      {Json(" file://" + d + "/My%20Docs/./a.pdf "), spaced},
      {Json(literal.string()), literal},  // a plain path is not decoded
      {Json((dir / "alias.pdf").string()), spaced},
      {Json(d + "/missing/../gone.pdf"), dir / "gone.pdf"},
      {Json("file:///" + d.substr(1) + "/My%20Docs/a.pdf"), spaced},  // file:/// keeps its "/"
      // Not absolute: nothing, wherever the program was started (only "file://" is a prefix).
      {Json("file://C:/x.pdf"), std::nullopt},
      {Json("FILE:///tmp/x.pdf"), std::nullopt},
      {Json("file://tmp/x.pdf"), std::nullopt},
      {Json("ftp:/example.invalid/main.pdf"), std::nullopt},
      {Json("x.pdf"), std::nullopt},
      {Json(" . "), std::nullopt},
      {Json(".."), std::nullopt},
      {Json("~/x.pdf"), std::nullopt},
      {Json(""), std::nullopt},
      {Json(" \u00a0 "), std::nullopt},
      {Json("file://"), std::nullopt},
      {Json(5), std::nullopt},
      {Json(nullptr), std::nullopt},
      {Json::array({spaced.string()}), std::nullopt},
      {Json{{"path", spaced.string()}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(state::normalize_raw_path(&c.value), c.out) << c.value.dump();
  // A null pointer means no value was given, and gives the same result as a JSON null.
  EXPECT_EQ(state::normalize_raw_path(nullptr), std::nullopt);

  // The keyed form treats arguments that are not objects as having no keys.
  EXPECT_EQ(state::normalize_raw_path(Json{{"path", spaced.string()}}, "path"), spaced);
  EXPECT_EQ(state::normalize_raw_path(Json{{"other", spaced.string()}}, "path"), std::nullopt);
  // An array holding the text "path" has no key of that name, and asking it for one must not
  // throw.
  EXPECT_EQ(state::normalize_raw_path(Json::array({"path"}), "path"), std::nullopt);
}

// Blank texts and values that are not strings count as absent here, so they bring no refusal,
// although normalize_raw_path gives nothing for them. relPath is not checked, since it may be
// relative. A long value is cut in the message: 300 letters show as 200 and an ellipsis.
TEST(RelativePathRefusal, NamesTheFirstPathArgumentThatIsNotAbsolute) {
  struct Case {
    Json args;
    std::optional<std::string> refusal;
  } cases[] = {
      {Json{{"path", "/tmp/a.pdf"}, {"workspaceRoot", "file:///tmp"}}, std::nullopt},
      {Json{{"path", "  "}, {"folderPath", ""}, {"root", 5}, {"absPath", nullptr}}, std::nullopt},  // absent
      {Json{{"relPath", "main.tex"}, {"id", "x"}}, std::nullopt},  // no path argument
      {Json::array({"x.pdf"}), std::nullopt},
      {Json{{"path", "x.pdf"}}, "path must be an absolute path, not \"x.pdf\""},
      {Json{{"workspaceRoot", "."}}, "workspaceRoot must be an absolute path, not \".\""},
      {Json{{"folderPath", "ftp:/example.invalid/main.pdf"}},
       "folderPath must be an absolute path, not \"ftp:/example.invalid/main.pdf\""},
      {Json{{"root", "file://home/x"}}, "root must be an absolute path, not \"file://home/x\""},
      {Json{{"absPath", "a/b.tex"}}, "absPath must be an absolute path, not \"a/b.tex\""},
      {Json{{"skillPath", "s.md"}}, "skillPath must be an absolute path, not \"s.md\""},
      {Json{{"path", std::string(300, 'x')}}, "path must be an absolute path, not \"" + std::string(200, 'x') + "\u2026\""},
  };
  for (const auto& c : cases) EXPECT_EQ(state::relative_path_refusal(c.args), c.refusal) << c.args.dump();
}

TEST(ExistenceTests, FollowLinksAndNeverThrow) {
  TempDir dir;
  auto file = write_file(dir / "f.txt", "x");
  state::fs::create_symlink(file, dir / "to_file");
  // The link itself exists, but its target does not, and the target is what path_exists reports
  // on.
  state::fs::create_symlink(dir / "nothing", dir / "dangling");
  EXPECT_TRUE(state::is_file(dir / "to_file"));
  EXPECT_FALSE(state::path_exists(dir / "dangling"));
  EXPECT_TRUE(state::is_dir(dir.path()));
  EXPECT_FALSE(state::is_file(dir.path()));
  // A path that goes through a regular file cannot be looked up at all; that too is a plain false.
  EXPECT_FALSE(state::is_dir(file / "below_a_file"));
  EXPECT_FALSE(state::path_exists(std::string(5000, 'a')));  // name too long: false, no throw
}

#include "core/documents.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <set>

using namespace testing_support;
using state::Json;

namespace {

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace

TEST(LoadJsonValue, RefusesWhatIsNotExactlyOneUtf8Value) {
  struct Case {
    std::string bytes;
    std::optional<Json> value;
  } cases[] = {
      {R"({"a": 1})", Json{{"a", 1}}},
      {"  \n[1, 2]\r\n\t", Json::array({1, 2})},
      {"\"t\xC3\xA9xt\"", Json("t\xC3\xA9xt")},
      {R"({"k": 1, "k": 2})", Json{{"k", 2}}},   // the later value wins
      {"\xEF\xBB\xBF{\"a\": 1}", std::nullopt},  // byte-order mark
      {R"({"a": 1} trailing)", std::nullopt},
      {R"({"a": 1}{"b": 2})", std::nullopt},
      {"{\"a\": \"\xff\"}", std::nullopt},  // invalid UTF-8
      {"", std::nullopt},
      {"{", std::nullopt},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto path = write_file(dir / "doc.json", c.bytes);
    EXPECT_EQ(state::load_json_value(path), c.value) << c.bytes;
  }
  EXPECT_EQ(state::load_json_value(dir / "missing.json"), std::nullopt);
  EXPECT_EQ(state::load_json_value(dir.path()), std::nullopt);
}

TEST(LoadJsonDict, AnythingButAnObjectIsEmpty) {
  TempDir dir;
  for (std::string bytes : {"[1]", "3", "null", "not json"})
    EXPECT_EQ(state::load_json_dict(write_file(dir / "d.json", bytes)), Json::object()) << bytes;
  EXPECT_EQ(state::load_json_dict(write_file(dir / "d.json", R"({"x":[]})")), (Json{{"x", Json::array()}}));
}

// A kept document is handed over whole to a caller that takes it, and every later read,
// however it reads, still gets what the file holds: the taken value is never handed out again
// emptied, nor shared with the caller that changes it, and a change from outside (even one
// that keeps the size and the modification time) or by the store's own write is read.
TEST(LoadJsonKept, EveryReadGetsWhatTheFileHoldsWhetherItCopiesOrTakes) {
  using state::Kept;
  const Json first{{"n", 1}, {"text", "aaaa"}};
  struct Step {
    enum { Read, OutsideSameSizeAndTime, StoreWrite } what;
    Kept how = Kept::Copy;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  } cases[] = {
      {"take, then copy", {{Step::Read, Kept::Take}, {Step::Read, Kept::Copy}}},
      {"take twice", {{Step::Read, Kept::Take}, {Step::Read, Kept::Take}, {Step::Read, Kept::Copy}}},
      {"copy, take, copy", {{Step::Read, Kept::Copy}, {Step::Read, Kept::Take}, {Step::Read, Kept::Copy}}},
      {"take, changed from outside",
       {{Step::Read, Kept::Take}, {Step::OutsideSameSizeAndTime}, {Step::Read, Kept::Take}, {Step::Read}}},
      {"take, written by the store, take",
       {{Step::Read, Kept::Take}, {Step::StoreWrite}, {Step::Read, Kept::Take}, {Step::Read}, {Step::StoreWrite},
        {Step::Read}, {Step::Read, Kept::Take}}},
  };
  TempDir dir;
  int round = 0;
  for (const auto& c : cases) {
    // A path of its own per case: nothing of an earlier case is kept for it.
    const fs::path path = dir / ("doc" + std::to_string(++round) + ".json");
    ASSERT_EQ(state::save_json_atomic(path, first), std::nullopt);
    Json expected = first;
    int step = 0;
    for (const Step& s : c.steps) {
      ++step;
      switch (s.what) {
        case Step::Read: {
          auto got = state::load_json_kept(path, s.how);
          ASSERT_TRUE(got) << c.name << " step " << step;
          EXPECT_EQ(*got, expected) << c.name << " step " << step;
          (*got)["text"] = "changed by the caller";  // a caller's own change stays its own
          break;
        }
        case Step::OutsideSameSizeAndTime: {
          auto when = fs::last_write_time(path);
          std::string bytes = read_file(path);
          bytes.replace(bytes.find("aaaa"), 4, "bbbb");
          write_file(path, bytes);
          fs::last_write_time(path, when);
          expected["text"] = "bbbb";
          break;
        }
        case Step::StoreWrite:
          expected["n"] = expected["n"].get<int>() + 1;
          ASSERT_EQ(state::save_json_atomic(path, expected), std::nullopt);
          break;
      }
    }
  }
}

TEST(SaveJsonAtomic, WritesThePrettyFormThroughATemporaryFile) {
  TempDir dir;
  auto path = dir / "new" / "deeper" / "annotations.json";
  Json doc = Json::parse(R"({"b": 1, "a": {"z": [], "y": {}}, "C": "\u00e9\u4e2d", "n": [1, 2.5]})");
  ASSERT_EQ(state::save_json_atomic(path, doc), std::nullopt);
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"C\": \"\xC3\xA9\xE4\xB8\xAD\",\n"
            "  \"a\": {\n"
            "    \"y\": {},\n"
            "    \"z\": []\n"
            "  },\n"
            "  \"b\": 1,\n"
            "  \"n\": [\n"
            "    1,\n"
            "    2.5\n"
            "  ]\n"
            "}");
  EXPECT_EQ(names_in(path.parent_path()), std::set<std::string>{"annotations.json"});
  EXPECT_EQ(state::load_json_value(path), doc);
}

TEST(SaveJsonAtomic, MovesAnUnparsableDocumentAsideBeforeReplacingIt) {
  TempDir dir;
  auto path = write_file(dir / "state.json", "{ half written");
  ASSERT_EQ(state::save_json_atomic(path, Json{{"a", 1}}), std::nullopt);
  EXPECT_EQ(state::load_json_value(path), (Json{{"a", 1}}));
  auto names = names_in(dir.path());
  ASSERT_EQ(names.size(), 2u);
  std::string aside = *std::find_if(names.begin(), names.end(), [](auto& n) { return n != "state.json"; });
  EXPECT_EQ(aside.rfind("state.json.corrupt-", 0), 0u) << aside;
  EXPECT_EQ(read_file(dir / aside), "{ half written");

  // A document that parses, whatever its type, is simply replaced.
  write_file(path, "[1, 2]");
  ASSERT_EQ(state::save_json_atomic(path, Json{{"b", 2}}), std::nullopt);
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

TEST(SaveJsonAtomic, ReportsTheSystemsTextAndLeavesTheTargetAlone) {
  TempDir dir;
  write_file(dir / "blocker", "a file where a folder should be");
  auto err = state::save_json_atomic(dir / "blocker" / "x.json", Json::object());
  ASSERT_TRUE(err.has_value());
  EXPECT_FALSE(err->empty());

  // A folder in the way of the rename and of the direct write.
  fs::create_directory(dir / "state.json");
  err = state::save_json_atomic(dir / "state.json", Json{{"a", 1}});
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "Is a directory");
  EXPECT_TRUE(fs::is_directory(dir / "state.json"));
}

// A project folder can hold a link under the temporary file's name; writing through it
// would change a file outside the folder.
TEST(SaveJsonAtomic, NeverWritesThroughALinkInTheTemporaryFilesPlace) {
  TempDir dir, outside;
  fs::path victim = write_file(outside / "precious.txt", "keep me");
  fs::create_symlink(victim, dir / "index.tmp");
  ASSERT_EQ(state::save_json_atomic(dir / "index.json", Json{{"a", 1}}), std::nullopt);
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_EQ(state::load_json_value(dir / "index.json"), (Json{{"a", 1}}));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"index.json"});
}

TEST(WriteTextAtomic, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto path = dir / "sub" / "notes.tex";
  for (std::string text : {"first\r\nline\n", "\xEF\xBB\xBFsecond", ""}) {
    ASSERT_EQ(state::write_text_atomic(path, text), std::nullopt);
    EXPECT_EQ(read_file(path), text);  // bytes as given: no BOM added or removed, no line-end change
    EXPECT_EQ(names_in(path.parent_path()), std::set<std::string>{"notes.tex"});
  }
  auto err = state::write_text_atomic(dir / "sub" / "notes.tex" / "below", "x");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(read_file(path), "");
}

// A writer killed before its rename leaves its temporary; the next write of the same file
// removes those that have lain there a while, and nothing else.
TEST(WriteTextAtomic, RemovesItsOwnStaleTemporariesOfTheSameFileOnly) {
  TempDir dir, outside;
  fs::path victim = write_file(outside / "precious.txt", "keep me");
  const time_t hour_ago = std::time(nullptr) - 3600;
  struct Case {
    std::string name;
    bool aged, link, removed;
  } cases[] = {
      {"main.tex.tmp_0a1b2c", true, false, true},
      {"main.tex.tmp_ffffff", true, true, true},    // the link goes, not what it points at
      {"main.tex.tmp_3d4e5f", false, false, false},  // young: maybe another writer's, in progress
      {"main.tex.tmp_0A1B2C", true, false, false},  // not a name this writer makes
      {"main.tex.tmp_0a1b2", true, false, false},
      {"main.tex.tmp_0a1b2c3", true, false, false},
      {"main.tex.tmp_notes", true, false, false},
      {"other.tex.tmp_0a1b2c", true, false, false},  // another file's, for its own next write
      {"main.tmp", true, false, false},
  };
  for (const Case& c : cases) {
    fs::path p = dir / c.name;
    if (c.link) fs::create_symlink(victim, p);
    else write_file(p, "torn");
    if (c.aged) touch_at(p, hour_ago);
  }
  fs::create_directory(dir / "main.tex.tmp_abcdef");  // a folder is never removed
  touch_at(dir / "main.tex.tmp_abcdef", hour_ago);

  ASSERT_EQ(state::write_text_atomic(dir / "main.tex", "new"), std::nullopt);
  std::set<std::string> names = names_in(dir.path());
  for (const Case& c : cases) EXPECT_EQ(names.count(c.name), c.removed ? 0u : 1u) << c.name;
  EXPECT_EQ(names.count("main.tex.tmp_abcdef"), 1u);
  EXPECT_EQ(read_file(dir / "main.tex"), "new");
  EXPECT_EQ(read_file(victim), "keep me");
}

TEST(ReadFileBytes, GivesBytesOrTheSystemsText) {
  TempDir dir;
  std::string binary("\0\x01\xff%PDF", 7);
  EXPECT_EQ(*state::read_file_bytes(write_file(dir / "b.bin", binary)), binary);
  EXPECT_EQ(*state::read_file_bytes(write_file(dir / "empty", "")), "");
  auto missing = state::read_file_bytes(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto folder = state::read_file_bytes(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory");
  EXPECT_FALSE(state::read_text_file(write_file(dir / "latin1.txt", "caf\xe9")));
  EXPECT_EQ(*state::read_text_file(write_file(dir / "utf8.txt", "caf\xC3\xA9")), "caf\xC3\xA9");
}

TEST(ReadFileBytes, UpToALimitStopsOneByteAfterIt) {
  TempDir dir;
  fs::path ten = write_file(dir / "ten.bin", "0123456789");
  struct Case {
    std::uintmax_t limit;
    std::string bytes;
  } cases[] = {{0, "0"}, {3, "0123"}, {9, "0123456789"}, {10, "0123456789"}, {100, "0123456789"}};
  for (const auto& c : cases) EXPECT_EQ(*state::read_file_bytes_upto(ten, c.limit), c.bytes) << c.limit;
  // Files whose size the system does not report still stop at the limit.
  auto proc = state::read_file_bytes_upto("/proc/self/status", 5);
  ASSERT_TRUE(proc);
  EXPECT_EQ(proc->size(), 6u);
  EXPECT_FALSE(state::read_file_bytes_upto(dir / "missing", 5));
}

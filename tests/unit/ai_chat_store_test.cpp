/*
 * Pins how a project's conversations are kept under .tavrin/chats: a JSON file for each one in
 * threads, and an index.json with short entries about them. project_chats_dir prepares the
 * folders, new_thread_payload and append_message build a conversation in memory, save_thread_file
 * writes it, and sync_thread_meta puts its entry into the index on disk and returns that index.
 * Loading repairs what it answers but leaves the file alone, so a repair reaches the disk only
 * through a save. Between these steps the tests plant damaged, linked or changed files to see what
 * the store makes of them.
 */
#include "ai/chat_store.hpp"
#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using state::Json;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kE = "\xC3\xA9";  // one character, two bytes

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The number in an id is the entry's original position, so a shortened list shows which end was
// cut.
Json numbered(int n, const char* prefix) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i) list.push_back(Json{{"id", prefix + std::to_string(i)}});
  return list;
}

std::vector<std::string> chat_ids(const Json& index) {
  std::vector<std::string> out;
  for (const Json& e : index["threads"]) out.push_back(e.value("id", std::string()));
  return out;
}

// Members are initialised in the order they are declared, so dir has to come before root and
// chats. Computing chats already creates the store's folders, which means a test starts with them
// in place.
struct StoreFixture : ::testing::Test {
  TempDir dir;
  fs::path root = dir.path();
  fs::path chats = ai::project_chats_dir(root);
  // The id goes into the path unchecked, which lets tests plant files under names the store
  // refuses, such as a.b.
  fs::path file(const std::string& id) { return chats / "threads" / (id + ".json"); }
};

TEST_F(StoreFixture, PreparingTheFolderWritesGitignoreOnceAndAgainWhenDeleted) {
  EXPECT_EQ(chats, root / ".tavrin" / "chats");
  EXPECT_TRUE(fs::is_directory(chats / "threads"));
  fs::path gitignore = root / ".tavrin" / ".gitignore";
  EXPECT_EQ(read_file(gitignore), "*\n");

  // Other text in an existing ignore file belongs to the user and is kept. Only the absence of the
  // file makes the store write it again.
  write_file(gitignore, "mine\n");
  ai::project_chats_dir(root);
  EXPECT_EQ(read_file(gitignore), "mine\n");

  fs::remove(gitignore);
  ai::project_chats_dir(root);
  EXPECT_EQ(read_file(gitignore), "*\n");
  // Nothing but the folders and the ignore file.
  EXPECT_FALSE(fs::exists(chats / "index.json"));
}

TEST(StoreFolders, ALinkInTheStoresPlaceCarriesNoWriteOutOfTheProject) {
  for (const char* linked : {".tavrin", ".tavrin/chats", ".tavrin/chats/threads"}) {
    TempDir project, outside;
    // Only the folders above the link are real ones, so each round tests the link at exactly one
    // level.
    fs::create_directories((project / linked).parent_path());
    fs::create_directory_symlink(outside.path(), project / linked);
    fs::path chats = ai::project_chats_dir(project.path());
    Json thread = ai::new_thread_payload(std::nullopt, "x");
    // Both writes have to give up quietly here: an exception would fail the test as much as a file
    // in the outside folder.
    ai::save_thread_file(chats, thread);
    ai::sync_thread_meta(chats, ai::load_threads_index(chats), thread);
    EXPECT_TRUE(fs::is_empty(outside.path())) << linked;
    // Nor any removal.
    write_file(outside / "threads" / "thr_x.json", "{}");
    // The same name is planted at three depths because the place a followed link would reach
    // depends on its level. A linked .tavrin leads to chats/threads/thr_x.json, a linked chats to
    // threads/thr_x.json, and a linked threads to thr_x.json.
    write_file(outside / "chats" / "threads" / "thr_x.json", "{}");
    write_file(outside / "thr_x.json", "{}");
    ai::remove_thread_file(chats, "thr_x");
    // Six entries are the three planted files and the folders threads, chats and chats/threads.
    // One fewer means that the removal went through the link.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(outside.path()), fs::recursive_directory_iterator()), 6)
        << linked;
  }
}

// A project (cloned, shared, unpacked) may carry links among the store's names; what they
// point at outside the project must never load as a conversation or as the index.
TEST(StoreFolders, ALinkAmongTheStoresNamesIsNeverRead) {
  // Id and file name agree and the JSON is valid, so nothing but the link can be the reason for
  // refusing it. The own copies at the end of the test confirm this.
  const std::string outside_thread = R"({"id":"thr_x","title":"Outside","messages":[{"role":"user","text":"SECRET"}]})";
  const std::string outside_index = R"({"activeThreadId":"thr_x","threads":[{"id":"thr_x","title":"Outside"}]})";
  struct Case {
    const char* linked;  // the name that is a link, below the project
    const char* target;  // what it points at, below the outside folder
  } cases[] = {
      {".tavrin/chats/threads/thr_x.json", "chats/threads/thr_x.json"},
      {".tavrin/chats/index.json", "chats/index.json"},
      {".tavrin/chats/threads", "chats/threads"},
      {".tavrin/chats", "chats"},
      {".tavrin", ""},
  };
  for (const auto& c : cases) {
    TempDir project, outside;
    write_file(outside / "chats/threads/thr_x.json", outside_thread);
    write_file(outside / "chats/index.json", outside_index);
    fs::create_directories((project / c.linked).parent_path());
    // The last row has an empty target, so its link points at the outside folder itself.
    fs::create_symlink(outside / c.target, project / c.linked);
    fs::path chats = ai::chats_dir_of(project.path());
    EXPECT_EQ(ai::load_thread_file(chats, "thr_x"), std::nullopt) << c.linked;
    Json index = ai::load_threads_index(chats);
    EXPECT_EQ(index["activeThreadId"], "") << c.linked;
    EXPECT_EQ(index["threads"], Json::array()) << c.linked;
  }
  // The same files as the project's own do load.
  TempDir project;
  write_file(project / ".tavrin/chats/threads/thr_x.json", outside_thread);
  write_file(project / ".tavrin/chats/index.json", outside_index);
  fs::path chats = ai::chats_dir_of(project.path());
  ASSERT_TRUE(ai::load_thread_file(chats, "thr_x"));
  EXPECT_EQ((*ai::load_thread_file(chats, "thr_x"))["messages"][0]["text"], "SECRET");
  EXPECT_EQ(ai::load_threads_index(chats)["activeThreadId"], "thr_x");
  // A fifo in a thread's place is no conversation, and reading it does not hang.
  ASSERT_EQ(::mkfifo((chats / "threads/thr_f.json").c_str(), 0600), 0);
  EXPECT_EQ(ai::load_thread_file(chats, "thr_f"), std::nullopt);
}

TEST_F(StoreFixture, SavedFilesArePrettySortedAndNamedByTheirId) {
  Json thread = ai::new_thread_payload(std::nullopt, "x");
  std::string id = thread["id"];
  ai::save_thread_file(chats, thread);
  // The comparison is exact: an indent of two and no newline at the end.
  EXPECT_EQ(read_file(file(id)), thread.dump(2));  // std::map objects: sorted keys
  ai::save_threads_index(chats, ai::load_threads_index(chats));
  EXPECT_EQ(read_file(chats / "index.json"),
            "{\n  \"activeThreadId\": \"\",\n  \"migratedGlobalIds\": [],\n  \"migratedLegacyKeys\": [],\n"
            "  \"threads\": []\n}");

  // No usable id names no file.
  for (Json bad : {Json("../escape"), Json(7), Json("")}) {
    Json t = thread;
    t["id"] = bad;
    ai::save_thread_file(chats, t);
  }
  // The one file comes from the first save. The three unusable ids add none and raise no error.
  EXPECT_EQ(std::distance(fs::directory_iterator(chats / "threads"), fs::directory_iterator()), 1);
  // From within threads, "../escape" with the extension added would land exactly here.
  EXPECT_FALSE(fs::exists(root / ".tavrin" / "chats" / "escape.json"));
}

TEST_F(StoreFixture, LoadRepairsAndWritesNothing) {
  // Each field is wrong in its own way. The stored id loses to the file name, and an overlong list
  // loses its oldest entries: 100 messages become m20 to m99, and 130 notes become n10 to n129.
  write_file(file("thr_a"), Json{{"id", "someone_else"},
                                  {"title", "  " + repeat(kE, 70) + "  "},
                                  {"pdfPath", 5},
                                  {"messages", numbered(100, "m")},
                                  {"replyNotes", numbered(130, "n")},
                                  {"createdAt", "early"},
                                  {"extra", {1, 2}}}
                                .dump());
  std::string before = read_file(file("thr_a"));
  // Taken before the load, because the stored document has no updatedAt and the loader fills in
  // the current time.
  double t0 = state::now_ts_f64();
  auto loaded = ai::load_thread_file(chats, std::string_view("  thr_a \t"));
  ASSERT_TRUE(loaded);
  Json t = *loaded;
  EXPECT_EQ(t["id"], "thr_a");
  // The stored title has 70 characters in 140 bytes. A cut at 60 bytes would keep only 30 of them.
  EXPECT_EQ(t["title"], repeat(kE, 60));  // characters, not bytes
  EXPECT_EQ(t["pdfPath"], 5);             // present values of any type stay
  EXPECT_EQ(t["pdfName"], "");
  EXPECT_EQ(t["agyConversationId"], "");
  ASSERT_EQ(t["messages"].size(), 80u);
  EXPECT_EQ(t["messages"][0]["id"], "m20");
  EXPECT_EQ(t["messages"][79]["id"], "m99");
  ASSERT_EQ(t["replyNotes"].size(), 120u);
  EXPECT_EQ(t["replyNotes"][0]["id"], "n10");
  EXPECT_EQ(t["createdAt"], "early");
  EXPECT_GE(t["updatedAt"].get<double>(), t0);
  EXPECT_EQ(t["extra"], Json({1, 2}));
  // The repairs exist only in the answer; the file keeps its bytes until the save below.
  EXPECT_EQ(read_file(file("thr_a")), before);

  // Saving the repaired form writes only the kept lists.
  ai::save_thread_file(chats, t);
  EXPECT_EQ(state::load_json_value(file("thr_a"))->at("messages").size(), 80u);
}

TEST_F(StoreFixture, TitleRepairs) {
  // A title that is missing, blank or not a string becomes "New Chat". Trimming happens before and
  // after the cut: 59 letters, a blank and "bc" are cut to 60 characters, and then the blank goes
  // too.
  struct Case {
    Json stored;  // null: no title key
    std::string loaded;
  } cases[] = {
      {"  Plan  ", "Plan"}, {"   ", "New Chat"}, {nullptr, "New Chat"}, {42, "New Chat"},
      {repeat("a", 60), repeat("a", 60)}, {repeat("a", 61), repeat("a", 60)},
      // A cut that ends in a blank loses it, or the title would change on its next load.
      {repeat("a", 59) + " bc", repeat("a", 59)},
  };
  for (const auto& c : cases) {
    Json doc = Json::object();
    if (!c.stored.is_null()) doc["title"] = c.stored;
    write_file(file("thr_t"), doc.dump());
    EXPECT_EQ(ai::load_thread_file(chats, std::string_view("thr_t"))->at("title"), c.loaded) << c.stored;
  }
}

TEST_F(StoreFixture, IdsThatFailTheKeyCheckOrFilesThatAreNotObjectsLoadNothing) {
  // This file sits exactly where "../outside" leads from threads, so the refusal must come from
  // the id check and not from a missing file. The planted a.b does the same for the dot.
  write_file(root / ".tavrin" / "chats" / "outside.json", "{}");
  write_file(file("a.b"), "{}");
  write_file(file("list"), "[1]");
  write_file(file("broken"), "{\"id\":");
  EXPECT_FALSE(ai::load_thread_file(chats, std::nullopt));
  // Kept in a named string because the string_view in the list below only points at it.
  const std::string too_long(81, 'x');
  for (std::string_view id : {std::string_view("../outside"), std::string_view("a.b"), std::string_view("a/b"),
                              std::string_view(too_long), std::string_view("list"), std::string_view("broken"),
                              std::string_view("missing")}) {
    EXPECT_FALSE(ai::load_thread_file(chats, id)) << id;
  }
  // 80 characters is the longest id accepted, one less than the refused one above.
  write_file(file(std::string(80, 'x')), "{}");
  EXPECT_TRUE(ai::load_thread_file(chats, std::string_view(std::string(80, 'x'))));
}

TEST_F(StoreFixture, LoadingCreatesNoFolder) {
  TempDir other;
  EXPECT_FALSE(ai::load_thread_file(other.path(), std::string_view("thr_a")));
  EXPECT_FALSE(fs::exists(other / "threads"));
}

TEST_F(StoreFixture, IndexReadsItsDefaultsFromAnythingButAnObject) {
  // These defaults stand for a missing index file as well as for one that is not JSON or holds
  // something other than an object.
  const Json defaults{{"activeThreadId", ""},
                      {"threads", Json::array()},
                      {"migratedLegacyKeys", Json::array()},
                      {"migratedGlobalIds", Json::array()}};
  EXPECT_EQ(ai::load_threads_index(chats), defaults);
  for (const char* text : {"[1, 2]", "not json", "\"text\""}) {
    write_file(chats / "index.json", text);
    EXPECT_EQ(ai::load_threads_index(chats), defaults) << text;
  }
  // In an object only the missing keys are filled in. A wrong type under threads passes through
  // here and is replaced later, when sync_thread_meta writes the index.
  write_file(chats / "index.json", R"({"threads": 3, "other": true})");
  Json index = ai::load_threads_index(chats);
  EXPECT_EQ(index["threads"], 3);  // present keys stay whatever they hold
  EXPECT_EQ(index["other"], true);
  EXPECT_EQ(index["activeThreadId"], "");
}

TEST_F(StoreFixture, DamagedFilesAreMovedAsideBeforeTheyAreReplaced) {
  write_file(file("thr_a"), "{\"messages\": [broken");
  write_file(chats / "index.json", "{broken");
  Json t = ai::new_thread_payload(std::nullopt, "");
  // Gives the new conversation the id of the damaged file, so that the save has to replace it.
  t["id"] = "thr_a";
  ai::save_thread_file(chats, t);
  // The damaged index reads as its defaults, so the sync starts from an empty list and writes a
  // valid file.
  ai::sync_thread_meta(chats, ai::load_threads_index(chats), t);

  for (auto [folder, name, text] : {std::tuple{chats / "threads", "thr_a.json", "{\"messages\": [broken"},
                                    std::tuple{chats, "index.json", "{broken"}}) {
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind(std::string(name) + ".corrupt-", 0) == 0) aside.push_back(e.path());
    // Exactly one copy per file is expected. Its name is checked only up to ".corrupt-", since the
    // rest is left open.
    ASSERT_EQ(aside.size(), 1u) << name;
    EXPECT_EQ(read_file(aside[0]), text);
    EXPECT_TRUE(state::load_json_value(folder / name)) << name;
  }
}

TEST_F(StoreFixture, MetaOfAConversation) {
  double t0 = state::now_ts_f64();
  // The entry counts the messages instead of carrying them. Its id is trimmed and checked, while a
  // string title is passed on unchanged.
  Json meta = ai::thread_meta_from_data(
      Json{{"id", " thr_a "}, {"title", "  raw  "}, {"pdfPath", 3}, {"messages", {1, 2, 3}}, {"updatedAt", 7.5}});
  EXPECT_EQ(meta["id"], "thr_a");
  EXPECT_EQ(meta["title"], "  raw  ");  // not trimmed here
  EXPECT_EQ(meta["pdfPath"], 3);
  EXPECT_EQ(meta["pdfName"], "");
  EXPECT_EQ(meta["messageCount"], 3);
  EXPECT_EQ(meta["updatedAt"], 7.5);
  EXPECT_GE(meta["createdAt"].get<double>(), t0);
  // An id that fails the key check becomes empty, and messages that are not a list count as none.
  Json bare = ai::thread_meta_from_data(Json{{"id", "a.b"}, {"title", 9}, {"messages", "x"}});
  EXPECT_EQ(bare["id"], "");
  EXPECT_EQ(bare["title"], "New Chat");
  EXPECT_EQ(bare["messageCount"], 0);
}

TEST_F(StoreFixture, SyncReplacesTheEntryAndSortsNewestFirstStably) {
  // A null time leaves updatedAt out altogether, which is how the last step gets a conversation
  // without one.
  auto conv = [](const char* id, Json updated) {
    Json t{{"id", id}, {"title", id}, {"messages", Json::array()}, {"createdAt", 1.0}};
    if (!updated.is_null()) t["updatedAt"] = updated;
    return t;
  };
  Json index = ai::load_threads_index(chats);
  index["threads"] = Json::array({Json{{"id", "old"}}});  // no updatedAt: sorts last
  // The returned index is passed on to the next call, so the entries build up as they would over
  // several turns.
  index = ai::sync_thread_meta(chats, index, conv("a", 5.0));
  index = ai::sync_thread_meta(chats, index, conv("b", 5.0));
  index = ai::sync_thread_meta(chats, index, conv("c", 9.0));
  EXPECT_EQ(chat_ids(index), (std::vector<std::string>{"c", "a", "b", "old"}));
  // Re-synced with an equal time: replaced, never doubled, and behind its equals.
  Json a = conv("a", 5.0);
  a["messages"] = {1};
  index["threads"][1]["id"] = " a ";  // matched after the key check
  index = ai::sync_thread_meta(chats, index, a);
  // The old entry is taken out and the new one added at the end before the stable sort. With equal
  // times, b therefore keeps its place and a lands behind it.
  EXPECT_EQ(chat_ids(index), (std::vector<std::string>{"c", "b", "a", "old"}));
  EXPECT_EQ(index["threads"][2]["messageCount"], 1);
  EXPECT_EQ(index, ai::load_threads_index(chats));  // what it answers is what is on disk

  // A non-list threads value is replaced.
  index["threads"] = "junk";
  // The unusable value is dropped as a whole, so only the conversation being synced remains in the
  // list.
  index = ai::sync_thread_meta(chats, index, conv("z", nullptr));
  EXPECT_EQ(chat_ids(index), std::vector<std::string>{"z"});
}

TEST_F(StoreFixture, NewConversations) {
  // The prefix, a run of digits and six hexadecimal characters. All of these pass the store's key
  // check, so a generated id can be used as a file name.
  std::regex id_form("thr_[0-9]+_[0-9a-f]{6}");
  Json bare = ai::new_thread_payload(std::nullopt, "   ");
  EXPECT_TRUE(std::regex_match(bare["id"].get<std::string>(), id_form)) << bare["id"];
  EXPECT_EQ(bare["title"], "New Chat");
  EXPECT_EQ(bare["pdfPath"], "");
  EXPECT_EQ(bare["pdfName"], "");
  // The two times must be identical, which two separate clock readings would not guarantee.
  EXPECT_EQ(bare["createdAt"], bare["updatedAt"]);
  EXPECT_EQ(bare["messages"], Json::array());
  EXPECT_EQ(bare["replyNotes"], Json::array());
  EXPECT_EQ(bare["agyConversationId"], "");

  // The detour through sub shows that the stored path is normalised, while pdfName is just the
  // last part of it.
  fs::path pdf = write_file(root / "sub" / ".." / "paper.pdf", "%PDF");
  Json t = ai::new_thread_payload(pdf, " " + repeat(kE, 70));
  EXPECT_EQ(t["pdfPath"], state::path_key(root / "paper.pdf"));
  EXPECT_EQ(t["pdfName"], "paper.pdf");
  EXPECT_EQ(t["title"], repeat(kE, 60));
}

TEST(AutoTitle, WordsJoinedAndCutByCharacters) {
  // Up to 38 characters a title stays whole. From 39 on it is cut to 36 characters plus an
  // ellipsis, 37 in all. Blank text is replaced by the fallback, which is cut by the same rule.
  struct Case {
    std::string text, fallback, title;
  } cases[] = {
      {"  fix\tthe \n  proof  ", "f", "fix the proof"},
      {repeat("a", 38), "f", repeat("a", 38)},
      {repeat("a", 39), "f", repeat("a", 36) + "\xE2\x80\xA6"},
      {repeat(kE, 39), "f", repeat(kE, 36) + "\xE2\x80\xA6"},
      {" \n ", "paper.pdf", "paper.pdf"},
      {"", repeat("b", 40), repeat("b", 36) + "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::auto_title_from_text(c.text, c.fallback), c.title) << c.text;
}

TEST(AppendMessage, KeepsTheNewest80AndStampsTheConversation) {
  // The list is already full, so one more message must push out the oldest, m0.
  Json thread{{"messages", numbered(80, "m")}, {"updatedAt", 1.0}};
  // The given time becomes the conversation's updatedAt, replacing the 1.0 set above.
  ai::append_message(thread, Json{{"id", "new"}}, 42.5);
  ASSERT_EQ(thread["messages"].size(), 80u);
  EXPECT_EQ(thread["messages"][0]["id"], "m1");
  EXPECT_EQ(thread["messages"][79]["id"], "new");
  EXPECT_EQ(thread["updatedAt"], 42.5);
  // A messages value that is not a list is replaced by a new list holding just the added message.
  Json broken{{"messages", "x"}};
  ai::append_message(broken, Json{{"id", "one"}}, 1.0);
  EXPECT_EQ(broken["messages"].size(), 1u);
}

}  // namespace

// A conversation is kept parsed between reads; every change of its bytes from outside is
// still read, even one that keeps the file's size and modification time.
TEST_F(StoreFixture, AReadAfterAChangeFromOutsideGivesTheChange) {
  // A failed load becomes a visible word, so the rows can expect it just like a text.
  auto text_of = [](const std::optional<Json>& thread) {
    return thread ? (*thread)["messages"][0].value("text", std::string()) : std::string("(nothing)");
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    std::string read;
  } cases[] = {
      {"rewritten in place, same size and time",
       [](const fs::path& f) {
         // The time is saved here and put back after the write, and "KEPT" is as long as "kept". A
         // cached copy judged by size and modification time alone would be taken as current.
         auto when = fs::last_write_time(f);
         std::string bytes = read_file(f);
         bytes.replace(bytes.find("kept"), 4, "KEPT");
         write_file(f, bytes);
         fs::last_write_time(f, when);
       },
       "KEPT"},
      {"replaced by another file",
       [](const fs::path& f) {
         std::string bytes = read_file(f);
         bytes.replace(bytes.find("kept"), 4, "new text");
         write_file(f.string() + ".other", bytes);
         // The rename puts a different file under the old name, where the row above changes the
         // same file in place.
         fs::rename(f.string() + ".other", f);
       },
       "new text"},
      {"cut short", [](const fs::path& f) { write_file(f, read_file(f).substr(0, 40)); }, "(nothing)"},
      {"removed", [](const fs::path& f) { fs::remove(f); }, "(nothing)"},
  };
  for (const auto& c : cases) {
    // Each round has a conversation with an id of its own, so nothing kept from an earlier row can
    // answer for it.
    Json thread = ai::new_thread_payload(std::nullopt, "x");
    std::string id = thread["id"];
    ai::append_message(thread, Json{{"id", "m1"}, {"role", "user"}, {"text", "first"}}, 1.0);
    ai::save_thread_file(chats, thread);
    EXPECT_EQ(text_of(ai::load_thread_file(chats, id)), "first") << c.name;
    // Written again by the store while it is kept, then read at once and read again.
    thread["messages"][0]["text"] = "kept";
    ai::save_thread_file(chats, thread);
    EXPECT_EQ(text_of(ai::load_thread_file(chats, id)), "kept") << c.name;
    // The second read may come from the kept copy, so it must agree with the first. It also leaves
    // that copy in place for the outside change that follows.
    EXPECT_EQ(text_of(ai::load_thread_file(chats, id)), "kept") << c.name;
    c.change(file(id));
    EXPECT_EQ(text_of(ai::load_thread_file(chats, id)), c.read) << c.name;
  }
}

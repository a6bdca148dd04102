/*
 * Checks how chats from an older store under the data directory are copied into a project's own
 * chat store. Most tests write older files through the fixture, call a chat tool that runs the
 * import on its way, then read the project's thread files and index back. The older store has two
 * sources: conversations listed in an index, chosen by their PDF path, and single chat files named
 * by a hash of the PDF's path. The project index records what was handled in migratedGlobalIds and
 * migratedLegacyKeys, and later calls consult those lists so that deleted or renamed conversations
 * are left alone.
 */
#include "ai/chat_import.hpp"
#include "ai_chat_test_util.hpp"
#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"

using namespace chat_test;

namespace {

struct ImportFixture : ChatFixture {
  // Only a path: the directory appears when a helper first writes into it, and the first test
  // relies on its absence.
  fs::path legacy = data / "ai_chats";

  // A conversation of the older store, listed in its index with the given PDF path.
  void old_conversation(const std::string& id, const Json& pdf_path, bool with_file = true) {
    // The first call finds no index and starts one; later calls append, so the order of calls is
    // the order of the older index.
    Json idx = read_json(legacy / "index.json");
    if (!idx.is_object()) idx = Json{{"threads", Json::array()}};
    idx["threads"].push_back(Json{{"id", id}, {"pdfPath", pdf_path}});
    write_json(legacy / "index.json", idx);
    if (with_file)
      write_json(legacy / "threads" / (id + ".json"),
                 Json{{"id", id}, {"title", "Old " + id}, {"messages", {message("m_" + id)}}, {"createdAt", 5.0},
                      {"updatedAt", 50.0}});
  }
  // The per-PDF chat of a target, under the key of its path.
  void per_pdf_chat(const fs::path& target, const Json& chat) {
    // These files lie directly in the older store, beside index.json, while listed conversations
    // have their own threads directory.
    write_json(legacy / (ai::legacy_chat_key(target) + ".json"), chat);
  }
  Json list() { return tool("list_ai_chat_threads", on_pdf()); }
};

TEST_F(ImportFixture, NoOlderStoreWritesNothingNotEvenTheIndex) {
  fs::path prepared = ai::project_chats_dir(project);
  // Called directly, not through a tool, so that an index found afterwards could only come from
  // the import.
  ai::maybe_migrate_global_chats_to_project(data.path(), project, prepared, pdf);
  EXPECT_FALSE(fs::exists(chats / "index.json"));
  EXPECT_FALSE(fs::exists(legacy));
}

TEST_F(ImportFixture, ConversationsOfTheOlderIndexInsideTheProjectComeOnce) {
  old_conversation("thr_z", pdf.string());
  old_conversation("thr_m", (project / "sub" / "b.pdf").string());
  old_conversation("thr_a", project.string());
  old_conversation("thr_out", (work / "Paper2" / "x.pdf").string());  // a sibling is not inside
  old_conversation("thr_blank", "  ");
  old_conversation("thr_nopath", nullptr);
  old_conversation("thr_nofile", pdf.string(), /*with_file=*/false);
  old_conversation("thr_mine", pdf.string());
  old_conversation("bad id", pdf.string());
  Json mine = put_thread("thr_mine", {{"title", "grown here"}});
  Json idx = ai::load_threads_index(chats);
  // An id from an earlier import, with no entry in the older index, must survive when the new ids
  // are merged in.
  idx["migratedGlobalIds"] = {"thr_earlier"};
  write_json(chats / "index.json", idx);
  auto older_before = snapshot_tree(legacy);

  Json s = list();
  Json stored = index();
  // The ids are sorted, not in index order. thr_nofile and thr_mine are recorded although nothing
  // was copied for them; thr_out, thr_blank and thr_nopath are not, which leaves them open to a
  // later look. "bad id" is refused for its space.
  EXPECT_EQ(stored["migratedGlobalIds"],
            Json({"thr_a", "thr_earlier", "thr_m", "thr_mine", "thr_nofile", "thr_z"}));
  // The first one copied becomes active in a project that had none.
  EXPECT_EQ(stored["activeThreadId"], "thr_z");
  EXPECT_EQ(s["activeThreadId"], "thr_z");
  for (const char* id : {"thr_z", "thr_m", "thr_a"}) {
    Json t = thread(id);
    EXPECT_EQ(t["title"], std::string("Old ") + id);
    EXPECT_EQ(t["messages"], Json::array({message(std::string("m_") + id)}));
    EXPECT_EQ(t["updatedAt"], 50.0);
    // The PDF path stood only in the older index entry, and it is not carried into the copied
    // record.
    EXPECT_EQ(t["pdfPath"], "");  // the older record's repairs, nothing invented
  }
  for (const char* id : {"thr_out", "thr_blank", "thr_nopath", "thr_nofile"})
    EXPECT_FALSE(fs::exists(thread_file(id))) << id;
  EXPECT_EQ(thread("thr_mine"), mine);
  EXPECT_EQ(snapshot_tree(legacy), older_before);

  // Deleted conversations do not come back; one skipped for its path is looked at again.
  tool("delete_ai_chat_thread", on_pdf({{"threadId", "thr_z"}}));
  Json older = read_json(legacy / "index.json");
  for (Json& e : older["threads"])
    if (e["id"] == "thr_blank") e["pdfPath"] = pdf.string();
  // thr_blank now has a path inside the project and was never recorded, so the next call copies
  // it. thr_z is still in the older index too, but its recorded id keeps it away.
  write_json(legacy / "index.json", older);
  list();
  EXPECT_FALSE(fs::exists(thread_file("thr_z")));
  EXPECT_EQ(thread("thr_blank")["title"], "Old thr_blank");
  EXPECT_FALSE(fs::exists(thread_file("thr_out")));
}

TEST_F(ImportFixture, AnActiveConversationStaysActive) {
  Json kept = put_thread("thr_kept");
  put_index({kept}, "thr_kept");
  old_conversation("thr_old", pdf.string());
  per_pdf_chat(pdf, Json{{"messages", {message("x")}}});
  list();
  EXPECT_EQ(index()["activeThreadId"], "thr_kept");
  // The kept one, the listed one and the per-PDF one: both imports ran in the same call, and
  // neither took over as active.
  EXPECT_EQ(index()["threads"].size(), 3u);
}

TEST_F(ImportFixture, PerPdfChatBecomesOneConversationWithItsNewestEntries) {
  // The first 20 fall to the cut, a user question among them: the title comes from the kept ones.
  Json messages = Json::array({message("dropped", "user", "Dropped question")});
  // Indexes 0 to 19 are dropped, since 80 of the 100 messages are kept. The kept part starts with
  // a0 at 20, an assistant reply, then the blank u0, so u1 at 22 is the first question that can
  // give a title.
  for (int i = 1; i < 20; ++i) messages.push_back(message("d" + std::to_string(i), "assistant"));
  messages.push_back(message("a0", "assistant", "first reply"));
  messages.push_back(message("u0", "user", "   "));
  messages.push_back(message("u1", "user", "  Check   the\n proof of  Lemma 2  "));
  for (int i = 23; i < 100; ++i) messages.push_back(message("m" + std::to_string(i)));
  ASSERT_EQ(messages.size(), 100u);
  Json notes = Json::array();
  // Of the 130 notes the last 120 are kept, n10 to n129.
  for (int i = 0; i < 130; ++i) notes.push_back(Json{{"id", "n" + std::to_string(i)}});
  per_pdf_chat(pdf, Json{{"messages", messages}, {"replyNotes", notes}, {"agyConversationId", "agy-1"}, {"x", 1}});
  double t0 = state::now_ts_f64();
  auto older_before = snapshot_tree(legacy);
  list();

  std::string key = ai::legacy_chat_key(pdf);
  std::string id = "thr_legacy_" + key;
  Json t = thread(id);
  ASSERT_TRUE(t.is_object());
  // The older chat has no times, so the import stamps the current one. Both stamps are erased
  // below so that the rest can be compared as a whole, which also shows that the unknown field "x"
  // is not copied.
  EXPECT_GE(t["createdAt"].get<double>(), t0);
  EXPECT_EQ(t["updatedAt"], t["createdAt"]);
  t.erase("createdAt");
  t.erase("updatedAt");
  EXPECT_EQ(t, (Json{{"id", id},
                     {"title", "Check the proof of Lemma 2"},
                     {"pdfPath", state::path_key(pdf)},
                     {"pdfName", "paper.pdf"},
                     {"agyConversationId", "agy-1"},
                     {"messages", Json(messages.end() - 80, messages.end())},
                     {"replyNotes", Json(notes.end() - 120, notes.end())}}));
  EXPECT_EQ(index()["migratedLegacyKeys"], Json::array({key}));
  EXPECT_EQ(index()["activeThreadId"], id);
  EXPECT_EQ(snapshot_tree(legacy), older_before);

  // Once only: a later run leaves the conversation as it has become.
  tool("rename_ai_chat_thread", on_pdf({{"threadId", id}, {"title", "Mine now"}}));
  list();
  EXPECT_EQ(thread(id)["title"], "Mine now");
  EXPECT_EQ(index()["migratedLegacyKeys"], Json::array({key}));
}

TEST_F(ImportFixture, PerPdfTitlesAndEmptyChats) {
  std::string long_name = std::string(40, 'n') + ".pdf";
  fs::path long_pdf = write_file(project / long_name, "%PDF");
  fs::path quiet_pdf = write_file(project / "quiet.pdf", "%PDF");
  fs::path empty_pdf = write_file(project / "empty.pdf", "%PDF");
  // The role "User" does not count as "user", so no question is found and the file name becomes
  // the title. Its 44 characters are cut to 36 and an ellipsis.
  per_pdf_chat(long_pdf, Json{{"messages", {message("a", "assistant", "only a reply"), message("u", "User", "x")}}});
  // Messages that are not a list count as none, but the text agyConversationId alone is enough to
  // make a conversation. In the next chat the id is a number and both lists are empty, so nothing
  // is worth keeping.
  per_pdf_chat(quiet_pdf, Json{{"messages", "not a list"}, {"agyConversationId", "agy-7"}});
  per_pdf_chat(empty_pdf, Json{{"messages", Json::array()}, {"replyNotes", Json::array()}, {"agyConversationId", 3}});

  struct Case {
    fs::path target;
    std::optional<std::string> title;  // nothing: no conversation made
    std::string name;
  } cases[] = {
      {long_pdf, std::string(36, 'n') + "\xE2\x80\xA6", long_name},
      {quiet_pdf, "quiet.pdf", "quiet.pdf"},
      {empty_pdf, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The per-PDF import looks at the PDF named in the request, so each target needs its own call.
    tool("list_ai_chat_threads", {{"path", c.target.string()}, {"workspaceRoot", project.string()}});
    std::string key = ai::legacy_chat_key(c.target);
    Json t = thread("thr_legacy_" + key);
    if (c.title) {
      EXPECT_EQ(t["title"], *c.title) << c.target;
      EXPECT_EQ(t["pdfName"], c.name) << c.target;
    } else {
      EXPECT_TRUE(t.is_null()) << c.target;
    }
    // The key is recorded even when no conversation was made.
    Json keys = index()["migratedLegacyKeys"];
    EXPECT_NE(std::find(keys.begin(), keys.end(), Json(key)), keys.end()) << c.target;
  }
  EXPECT_EQ(thread("thr_legacy_" + ai::legacy_chat_key(quiet_pdf))["messages"], Json::array());
}

TEST_F(ImportFixture, KeyIsTheHashOfTheLowerCasedPathKey) {
  fs::path upper = write_file(project / "Proofs" / "Main.PDF", "%PDF");
  std::string key = state::sha16_hex(state::ascii_lower(state::path_key(upper)));
  // Guards the test itself: without capitals in the path both hashes would agree, and missing
  // lower-casing would go unnoticed.
  ASSERT_NE(key, state::sha16_hex(state::path_key(upper)));
  EXPECT_EQ(ai::legacy_chat_key(upper), key);
  write_json(legacy / (key + ".json"), Json{{"messages", {message("u", "user", "hello")}}});
  Json s = tool("get_ai_chat_history", {{"path", upper.string()}, {"workspaceRoot", project.string()}});
  EXPECT_EQ(s["threadId"], "thr_legacy_" + key);
  EXPECT_EQ(s["title"], "hello");
  EXPECT_EQ(index()["migratedLegacyKeys"], Json::array({key}));
}

TEST_F(ImportFixture, AnUnrecordedLegacyConversationAlreadyHereIsKeptAndRecorded) {
  std::string key = ai::legacy_chat_key(pdf);
  std::string id = "thr_legacy_" + key;
  // The index was lost after the first import; the conversation has grown since.
  Json grown = put_thread(id, {{"title", "Grown"}, {"messages", {message("m1"), message("m2"), message("m3")}}});
  // Compared as bytes, so even a rewrite with equal content would show.
  std::string bytes = testing_support::read_file(thread_file(id));
  per_pdf_chat(pdf, Json{{"messages", {message("m1")}}});
  Json s = list();
  EXPECT_EQ(testing_support::read_file(thread_file(id)), bytes);
  EXPECT_EQ(index()["migratedLegacyKeys"], Json::array({key}));
  // Listed again, with what it holds now.
  ASSERT_EQ(s["threads"].size(), 1u);
  // Three messages come from the project's file; the older chat has only one.
  EXPECT_EQ(s["threads"][0]["messageCount"], 3);
  EXPECT_EQ(s["activeThreadId"], id);
}

}  // namespace

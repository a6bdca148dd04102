// Fixtures of the conversation suites: a data folder, a project folder with a PDF, the
// conversation files written and read back as JSON, and the tools called on that project.
#pragma once

#include "ai/chat_store.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace chat_test {

namespace fs = std::filesystem;
using state::Json;
using testing_support::call_tool;
using testing_support::TempDir;
using testing_support::write_file;

inline const std::string kE = "\xC3\xA9";  // one character, two bytes

inline std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

inline Json read_json(const fs::path& p) {
  auto v = state::load_json_value(p);
  return v ? *v : Json();
}

inline void write_json(const fs::path& p, const Json& v) { ASSERT_FALSE(state::save_json_atomic(p, v)); }

// Identifies one version of a file: the atomic writers replace the file, so a rewrite
// with the same bytes still shows as a new inode.
inline ino_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every regular file below `root` with its bytes, for "nothing changed" checks.
inline std::map<std::string, std::string> snapshot_tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    out[fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : "")] =
        it->is_regular_file() ? testing_support::read_file(it->path()) : "";
  }
  return out;
}

inline std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> out;
  for (const Json& e : list) out.push_back(state::json_string_or(e, "id", "(no text id)"));
  return out;
}

// A message of a conversation, as the chat turn stores them.
inline Json message(const std::string& id, const std::string& role = "user", const std::string& text = "hi") {
  return Json{{"id", id}, {"role", role}, {"text", text}, {"ts", 1.0}};
}

// A chat job record in a given state.
inline state::AiJob job(const std::string& key, const std::string& status, const std::string& stage = "") {
  state::AiJob j = state::AiJob::empty(key);
  j.status = status;
  j.stage = stage;
  return j;
}

struct ChatFixture : ::testing::Test {
  TempDir data, work;
  state::SharedState st = testing_support::make_state(data.path());
  fs::path project = state::canonical_path(work.path()) / "Paper";
  fs::path pdf = write_file(project / "paper.pdf", "%PDF-1.4\n");
  fs::path chats = project / ".tavrin" / "chats";

  // The arguments the page sends for the open PDF and workspace folder.
  Json on_pdf(Json extra = Json::object()) const {
    extra["path"] = pdf.string();
    extra["workspaceRoot"] = "";
    return extra;
  }
  Json on_folder(Json extra = Json::object()) const {
    extra["path"] = "";
    extra["workspaceRoot"] = project.string();
    return extra;
  }
  // structuredContent of a call that must succeed without isError.
  Json tool(std::string_view name, const Json& args) {
    Json r = call_tool(st, name, args);
    EXPECT_FALSE(r.contains("isError")) << name << " " << r.dump();
    EXPECT_FALSE(r.contains("content")) << name << " " << r.dump();
    return r["structuredContent"];
  }
  fs::path thread_file(const std::string& id) const { return chats / "threads" / (id + ".json"); }
  Json thread(const std::string& id) const { return read_json(thread_file(id)); }
  Json index() const { return read_json(chats / "index.json"); }

  // A stored conversation with the given fields over a complete record.
  Json put_thread(const std::string& id, Json fields = Json::object()) {
    Json t{{"id", id},           {"title", "T " + id}, {"pdfPath", state::path_key(pdf)},
           {"pdfName", "paper.pdf"}, {"agyConversationId", ""}, {"messages", Json::array()},
           {"replyNotes", Json::array()}, {"createdAt", 100.0}, {"updatedAt", 100.0}};
    t.update(fields);
    write_json(thread_file(id), t);
    return t;
  }
  // An index listing the given conversations' entries in the given order.
  void put_index(const std::vector<Json>& threads, const std::string& active) {
    Json list = Json::array();
    for (const Json& t : threads) list.push_back(ai::thread_meta_from_data(t));
    write_json(chats / "index.json", Json{{"activeThreadId", active},
                                          {"threads", list},
                                          {"migratedLegacyKeys", Json::array()},
                                          {"migratedGlobalIds", Json::array()}});
  }
};

}  // namespace chat_test

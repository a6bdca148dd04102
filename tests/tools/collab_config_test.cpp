// The collaboration settings document and the fixed live-share and relay answers, through
// the dispatcher on temporary data folders.
#include "core/documents.hpp"
#include "core/tool_result.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// What a reading answers when nothing is stored. The tables below name just what differs from
// this.
const Json kDefaults = {{"serverUrl", ""},
                        {"displayName", ""},
                        {"userColor", "#2563eb"},
                        {"wasmAssetBaseUrl", ""},
                        {"recentRooms", Json::array()}};

// The relay part that comes with a reading of the settings. The relay tools at the end answer a
// different shape, with a note and without supportedNatively.
const Json kRelay = {{"running", false}, {"localUrl", ""}, {"publicUrl", ""}, {"supportedNatively", false}};

// A plain struct instead of a fixture, so a loop can make a fresh folder and state for each row.
struct Settings {
  TempDir data;
  state::SharedState st = make_state(data.path());
  fs::path file = data / "collab_config.json";

  Json get() { return call_tool(st, "get_collab_config")["structuredContent"]["config"]; }
  // Returns the whole answer, since the tests check the message and errors as well as the
  // settings.
  Json save(const Json& args) { return call_tool(st, "save_collab_config", args); }
  Json on_disk() { return state::load_json_dict(file); }
};

// Counts pieces, not bytes, so n is a number of characters even when the piece takes three bytes.
std::string repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace

TEST(CollabConfig, WithoutADocumentTheDefaultsAndTheRelayAnswer) {
  Settings s;
  // Compares the full answer, message included. The relay part belongs to reading; the answer to a
  // save has the settings alone.
  EXPECT_EQ(call_tool(s.st, "get_collab_config"),
            state::mcp_ok("Loaded collaboration config.", Json{{"config", kDefaults}, {"relay", kRelay}}));
  EXPECT_FALSE(fs::exists(s.file));  // reading writes nothing
}

TEST(CollabConfig, AStoredDocumentIsBroughtToItsFiveKeys) {
  // Text that is not a JSON object reads as no document. A colour of 5 comes back unchanged
  // because reading does not check colours, but recentRooms must be a list. Its elements are not
  // looked at.
  struct Case {
    std::string file;
    Json expected_changes;  // laid over the defaults
  } cases[] = {
      {"", Json::object()},
      {"not json", Json::object()},
      {"[1, 2]", Json::object()},
      {"\"a text\"", Json::object()},
      // Nulls fall back, foreign keys go, other types are taken as stored.
      {R"({"serverUrl": null, "userColor": 5, "foreign": 1, "displayName": "Ann"})", {{"userColor", 5}, {"displayName", "Ann"}}},
      {R"({"recentRooms": "room-1"})", Json::object()},
      {R"({"recentRooms": {"a": 1}})", Json::object()},
      {R"({"recentRooms": [1, {"id": "r"}, null], "wasmAssetBaseUrl": "http://x"})",
       {{"recentRooms", Json::array({1, {{"id", "r"}}, nullptr})}, {"wasmAssetBaseUrl", "http://x"}}},
  };
  for (const auto& c : cases) {
    // A new folder per row, so no row sees the file of the one before.
    Settings s;
    write_file(s.file, c.file);
    Json expected = kDefaults;
    expected.update(c.expected_changes);
    EXPECT_EQ(s.get(), expected) << c.file;
  }
}

TEST(CollabConfig, SavingCleansEachSetting) {
  // Used to show that lengths are counted in characters: 300 of these are 900 bytes and still fit.
  const std::string cjk = "\xE5\x90\x8D";  // one three-byte character
  // Addresses lose outer blanks, then closing slashes, and are then cut to 300 characters. For 299
  // letters and "/b///" the slashes go first, leaving 301 characters, and the cut removes the b.
  // Names are cut to 60 and keep their inner slashes; colours are trimmed but keep their case.
  struct Case {
    Json args;
    const char* key;
    Json stored;
  } cases[] = {
      {{{"serverUrl", " \t https://rooms.example.org/// \n"}}, "serverUrl", "https://rooms.example.org"},
      {{{"serverUrl", "\xE3\x80\x80https://a.test/\xC2\xA0"}}, "serverUrl", "https://a.test"},  // Unicode blanks
      {{{"serverUrl", "///"}}, "serverUrl", ""},
      {{{"serverUrl", "https://a.test/x/"}}, "serverUrl", "https://a.test/x"},
      // Cut after the slashes go, so the cut value may end in one.
      {{{"serverUrl", repeat("a", 299) + "/b///"}}, "serverUrl", repeat("a", 299) + "/"},
      {{{"serverUrl", repeat(cjk, 310)}}, "serverUrl", repeat(cjk, 300)},
      {{{"wasmAssetBaseUrl", "  http://127.0.0.1:9/assets//  "}}, "wasmAssetBaseUrl", "http://127.0.0.1:9/assets"},
      {{{"wasmAssetBaseUrl", ""}}, "wasmAssetBaseUrl", ""},
      {{{"displayName", "  Ann / Bob  "}}, "displayName", "Ann / Bob"},
      {{{"displayName", repeat(cjk, 70)}}, "displayName", repeat(cjk, 60)},
      {{{"displayName", repeat("n", 61)}}, "displayName", repeat("n", 60)},
      {{{"displayName", "   "}}, "displayName", ""},
      {{{"userColor", "  #aB09eF "}}, "userColor", "#aB09eF"},
      {{{"recentRooms", Json::array({"x", 2, nullptr, Json::object()})}}, "recentRooms",
       Json::array({"x", 2, nullptr, Json::object()})},
  };
  for (const auto& c : cases) {
    Settings s;
    Json r = s.save(c.args);
    // Starting from the defaults also shows that saving one setting fills in the other four.
    Json expected = kDefaults;
    expected[c.key] = c.stored;
    EXPECT_EQ(r, state::mcp_ok("Saved collaboration config.", Json{{"config", expected}})) << c.args.dump();
    // The answer, the file and the next reading must all agree.
    EXPECT_EQ(s.on_disk(), expected) << c.args.dump();
    EXPECT_EQ(s.get(), expected) << c.args.dump();
  }
}

TEST(CollabConfig, ValuesOfTheWrongShapeKeepWhatIsStored) {
  Settings s;
  Json rooms = Json::array();
  // More rooms than are kept, to show where the list is cut.
  for (int i = 0; i < 25; ++i) rooms.push_back("room-" + std::to_string(i));
  Json first = s.save({{"serverUrl", "https://a.test"},
                       {"displayName", "Ann"},
                       {"userColor", "#123456"},
                       {"wasmAssetBaseUrl", "http://w.test"},
                       {"recentRooms", rooms}});
  Json stored = first["structuredContent"]["config"];
  // The first 20 of the 25 stay and the last five are dropped.
  ASSERT_EQ(stored["recentRooms"].size(), 20u);
  EXPECT_EQ(stored["recentRooms"][0], "room-0");
  EXPECT_EQ(stored["recentRooms"][19], "room-19");

  // A colour needs a "#" and exactly six ASCII hex digits. "1234567" has the right length but no
  // "#", and the full-width digit is a digit just to Unicode. Arguments that are not an object
  // count as no settings at all.
  const Json refused[] = {
      {{"userColor", "#12345g"}},
      {{"userColor", "#fff"}},
      {{"userColor", "1234567"}},
      {{"userColor", "#12345\xEF\xBC\x91"}},  // a full-width digit
      {{"userColor", "#1234567"}},
      {{"userColor", 0x123456}},
      {{"serverUrl", nullptr}, {"displayName", 7}, {"wasmAssetBaseUrl", Json::array()}},
      {{"recentRooms", "room-x"}},
      {{"recentRooms", nullptr}},
      {{"foreign", "x"}},
      Json::object(),
      Json::array({Json{{"serverUrl", "https://b.test"}}}),
      Json("serverUrl"),
  };
  // The rows share one state, so a value wrongly accepted would also break the rows after it. A
  // refused value is no error: the answer reports success with the old settings.
  for (const Json& args : refused) {
    EXPECT_EQ(s.save(args), state::mcp_ok("Saved collaboration config.", Json{{"config", stored}})) << args.dump();
    EXPECT_EQ(s.on_disk(), stored) << args.dump();
  }
}

TEST(CollabConfig, ASaveRewritesTheFileWithoutForeignKeysOrNulls) {
  Settings s;
  write_file(s.file, R"({"serverUrl": null, "userColor": 5, "foreign": {"a": 1}, "displayName": "Ann"})");
  // Saving without any setting is enough to rewrite the file in its regular form.
  EXPECT_FALSE(s.save(Json::object()).contains("isError"));
  Json expected = kDefaults;
  // The checks apply to values being saved, so a stored colour of the wrong type is carried over.
  expected["userColor"] = 5;
  expected["displayName"] = "Ann";
  EXPECT_EQ(s.on_disk(), expected);
  // Sorted keys, two-space indent.
  EXPECT_EQ(read_file(s.file), expected.dump(2));
}

TEST(CollabConfig, AnUnparsableDocumentIsKeptAsideBeforeItIsReplaced) {
  Settings s;
  write_file(s.file, "{\"serverUrl\": \"https://lost.test\",");
  // Reading the damaged text answers the defaults and reports no error.
  EXPECT_EQ(s.get(), kDefaults);
  EXPECT_FALSE(s.save({{"displayName", "Ann"}}).contains("isError"));
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(s.data.path()))
    if (e.path().filename().string().rfind("collab_config.json.corrupt-", 0) == 0) aside.push_back(read_file(e.path()));
  // One copy with the old bytes, although the document was first read and then saved.
  EXPECT_EQ(aside, std::vector<std::string>{"{\"serverUrl\": \"https://lost.test\","});
}

TEST(CollabConfig, AFailedWriteIsAnErrorWithTheWritersText) {
  Settings s;
  // A file cannot be moved onto a folder, so the write fails at its last step.
  fs::create_directories(s.file);  // a folder where the document belongs
  Json r = s.save({{"displayName", "Ann"}});
  EXPECT_EQ(r, state::mcp_err("Is a directory"));
  EXPECT_TRUE(fs::is_directory(s.file));
  // The temporary file must not stay behind after the failure.
  EXPECT_FALSE(fs::exists(s.data / "collab_config.tmp"));
}

TEST(ShareStatus, TheFixedAnswersWhateverTheArguments) {
  // The answer is the same for starting, stopping and asking, so starting does not report a
  // running share.
  const Json live = state::mcp_ok(
      "Live share running: false",
      Json{{"running", false},
           {"localUrl", ""},
           {"shareUrl", ""},
           {"shareMode", "readonly"},
           {"note", "Local LAN Live Share server is provided by the Python/MCP plugin host."}});
  const Json relay = state::mcp_ok(
      "Collab relay running: false",
      Json{{"running", false},
           {"localUrl", ""},
           {"publicUrl", ""},
           {"note", "Use an E2EE room server URL in Collab Settings or the Python plugin host for local relay."}});
  TempDir data, docs;
  // A real PDF, so that a tool which did open the given path would be noticed below.
  fs::path pdf = write_file(docs / "a.pdf", "%PDF-1.4\n");
  auto st = make_state(data.path());
  // No arguments, a path, an option and null in place of an object: none of them may change the
  // answer.
  const Json args[] = {Json::object(), Json{{"path", pdf.string()}}, Json{{"noTunnel", false}}, Json(nullptr)};
  for (const char* tool : {"start_live_share", "stop_live_share", "get_live_share_status"})
    for (const Json& a : args) EXPECT_EQ(call_tool(st, tool, a), live) << tool << " " << a.dump();
  for (const char* tool : {"start_collab_relay", "stop_collab_relay", "get_collab_relay_status"})
    for (const Json& a : args) EXPECT_EQ(call_tool(st, tool, a), relay) << tool << " " << a.dump();
  // Nothing was started, opened or remembered.
  EXPECT_FALSE(st->current_pdf.get().has_value());
  // The checks come after all six tools have run, so a file left by any of them would show.
  EXPECT_FALSE(fs::exists(data / "state.json"));
  EXPECT_FALSE(fs::exists(data / "collab_config.json"));
}

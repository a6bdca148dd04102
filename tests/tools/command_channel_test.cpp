#include "app/command_channel.hpp"

#include "core/documents.hpp"
#include "core/tool_result.hpp"
#include "app/live_ui.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

using namespace testing_support;
using state::Json;
using Kind = app::CommandReply::Kind;

namespace {

// Stands in for the application's shell: counts restarts and returns a text, which the channel
// must hand on as the failure of the command.
class FakeShell : public app::ShellHooks {
 public:
  int restarts = 0;
  std::string restart() override {
    ++restarts;
    return "cannot start: fake";
  }
};

// Member order matters: the state is built from the folder's path, so `data` must be constructed
// first, and it is then destroyed last.
struct Channel {
  TempDir data;
  state::SharedState st = make_state(data.path());
  FakeShell shell;
  // As a serving thread does: the answer first, then what the command left for after it.
  app::CommandReply operator()(std::string_view command, const Json& args = Json::object()) {
    auto reply = app::handle_command(st, command, args, shell);
    // The exchange empties the field before the work runs, so the reply handed to the test cannot
    // run it a second time.
    if (reply.after_answer) std::exchange(reply.after_answer, nullptr)();
    return reply;
  }
};

// Sets access and modification time alike, to the nanosecond. The ASSERT leaves only this helper;
// the calling test goes on.
void set_mtime(const fs::path& path, time_t sec, long nsec) {
  timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Waits for the fake URL handler's record (it runs detached).
std::string wait_for_log(const fs::path& log, std::string_view expected) {
  // Up to 500 looks 10 ms apart, about five seconds. Length alone ends the wait, so a wrong text
  // of sufficient length comes back at once and the caller's comparison reports it.
  for (int i = 0; i < 500; ++i) {
    std::string text = read_file(log);
    if (text.size() >= expected.size()) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return read_file(log);
}

}  // namespace

TEST(CommandChannel, DeclinesNamesOutsideTheSixAndMistypedArguments) {
  Channel call;
  for (std::string name : {"Dispatch_Tool", "dispatch_tool ", "", "restart_app", "read_pdf_chunk", "STAT_PDF_META"}) {
    // The arguments carry the fields real commands read, so only the name can be the reason for
    // the refusal. Case and a trailing space count, and a tool's name is not a command.
    auto r = call(name, Json{{"name", "save_editor_prefs"}, {"path", "/"}, {"url", "https://x"}});
    EXPECT_EQ(r.kind, Kind::Failure) << name;
    EXPECT_NE(r.error.find(name), std::string::npos) << r.error;
  }
  struct Case {
    std::string command;
    Json args;
  } bad[] = {
      {"stat_pdf_meta", Json::object()},
      {"stat_pdf_meta", Json{{"path", 5}}},
      {"read_pdf_bytes", Json{{"path", nullptr}}},
      {"open_external_url", Json{{"url", Json::array()}}},
      {"dispatch_tool", Json{{"arguments", Json::object()}}},
      {"dispatch_tool", Json::array({"name"})},
  };
  for (const auto& c : bad) {
    auto r = call(c.command, c.args);
    EXPECT_EQ(r.kind, Kind::Failure) << c.command << c.args.dump();
    EXPECT_NE(r.error, "PDF not found");  // the shell's own refusal: the body did not run
  }
  EXPECT_EQ(call.shell.restarts, 0);
  // No state file means that the save_editor_prefs named in the arguments never ran.
  EXPECT_FALSE(fs::exists(call.data / "state.json"));
}

TEST(StatPdfMeta, AnswersMetadataOfExistingFilesOnly) {
  Channel call;
  TempDir docs;
  auto pdf = write_file(docs / "My Paper.pdf", "%PDF-1.4 1234");
  // A quarter second is exact in binary floating point, so 1700000000.25 can be compared for
  // equality below.
  set_mtime(pdf, 1700000000, 250000000);
  auto old = write_file(docs / "old.pdf", "");
  // One day before the epoch, to reach the lower bound of the answered time.
  set_mtime(old, -86400, 0);
  // The page can only send UTF-8; a link is how a name that is not reaches the command.
  write_file(docs / "bad\xff.pdf", "x");
  fs::create_symlink(docs / "bad\xff.pdf", docs / "link.pdf");

  Json expected{{"mtime", 1700000000.25}, {"name", "My Paper.pdf"}, {"size", 13}};
  // Three spellings of one file must give the same answer: the plain path, the path with white
  // space around it, and a file URL with its space encoded as %20.
  for (const std::string& raw :
       {pdf.string(), "  " + pdf.string() + "\t", "file://" + docs.path().string() + "/My%20Paper.pdf"}) {
    auto r = call("stat_pdf_meta", Json{{"path", raw}});
    ASSERT_EQ(r.kind, Kind::Value) << raw << r.error;
    EXPECT_EQ(r.value, expected) << raw;
  }
  // A time before 1970 is answered as 0, not as -86400.
  EXPECT_EQ(call("stat_pdf_meta", Json{{"path", old.string()}}).value["mtime"], 0.0);
  // The name comes from the link's target, not from "link.pdf", and a target name that is not
  // UTF-8 is replaced by a fixed one.
  EXPECT_EQ(call("stat_pdf_meta", Json{{"path", (docs / "link.pdf").string()}}).value["name"], "document.pdf");

  for (const std::string& raw :
       {docs.path().string(), (docs / "missing.pdf").string(), std::string("   "), std::string("")}) {
    auto r = call("stat_pdf_meta", Json{{"path", raw}});
    EXPECT_EQ(r.kind, Kind::Failure) << raw;
    EXPECT_EQ(r.error, "PDF not found") << raw;
  }
  EXPECT_FALSE(fs::exists(call.data / "state.json"));  // stat reads and changes no state
}

TEST(ReadPdfBytes, AnswersRawBytesAndRecordsTheFile) {
  Channel call;
  TempDir docs;
  // The length is given because the text holds a NUL: without it the string would end after "%PDF"
  // and the test would miss a reader that stops there.
  std::string binary("%PDF\0\xff\r\n", 8);
  struct Case {
    std::string name, bytes;
  } cases[] = {{"a.pdf", binary}, {"empty.pdf", ""}, {"notes.txt", "not a pdf"}};
  for (const auto& c : cases) {
    auto path = write_file(docs / c.name, c.bytes);
    auto r = call("read_pdf_bytes", Json{{"path", "file://" + path.string()}});
    ASSERT_EQ(r.kind, Kind::Bytes) << c.name << r.error;
    EXPECT_EQ(*app::drain(*r.bytes), c.bytes);
    // The URL form sent in is recorded as the plain path.
    EXPECT_EQ(state::load_json_dict(call.data / "state.json")["last_pdf"], path.string());
  }
  Json doc = state::load_json_dict(call.data / "state.json");
  // Newest first, the reverse of the order read. The three files share one folder, so it appears
  // once among the search roots.
  EXPECT_EQ(doc["recent_pdfs"],
            Json::array({(docs / "notes.txt").string(), (docs / "empty.pdf").string(), (docs / "a.pdf").string()}));
  EXPECT_EQ(doc["search_roots"], Json::array({docs.path().string()}));

  auto r = call("read_pdf_bytes", Json{{"path", docs.path().string()}});
  EXPECT_EQ(r.kind, Kind::Failure);
  EXPECT_EQ(r.error, "PDF not found");
  // A failed read must leave the recorded state as it was.
  EXPECT_EQ(state::load_json_dict(call.data / "state.json"), doc);

  // A state file that cannot be written does not change the answer.
  Channel locked;
  // A folder in the file's place blocks the write even for root, whom file permissions would not
  // stop.
  fs::create_directory(locked.data / "state.json");
  auto bytes = locked("read_pdf_bytes", Json{{"path", (docs / "a.pdf").string()}});
  ASSERT_EQ(bytes.kind, Kind::Bytes);
  EXPECT_EQ(*app::drain(*bytes.bytes), binary);
}

TEST(ReadPdfBytes, AnswersASliceOfTheVersionThePageKnowsWithoutRecordingIt) {
  Channel call;
  TempDir docs;
  // The header and its space take 9 bytes, so offset 9 is "0" and offset 19 is "a". The whole is
  // 29 bytes, so offset 25 leaves the four bytes "ghij".
  std::string body = "%PDF-1.5 0123456789abcdefghij";
  auto path = write_file(docs / "a.pdf", body);
  set_mtime(path, 1700000000, 250000000);
  Json known{{"size", body.size()}, {"mtime", 1700000000.25}};
  struct Case {
    Json args;
    std::string want;  // the bytes, or the failure text
    bool ok;
  } cases[] = {
      {{{"offset", 9}, {"length", 4}}, "0123", true},
      {{{"offset", 25}, {"length", 100}}, "ghij", true},  // runs past the end: stops there
      {{{"offset", 500}, {"length", 4}}, "", true},       // past the end: empty
      {{{"offset", 9}}, body.substr(9), true},            // to the end
      {{{"offset", 0}, {"length", 0}}, "", true},
      {known, body, true},
      {{{"offset", 9}, {"length", 4}, {"size", body.size() + 1}}, "PDF changed", false},
      {{{"offset", 9}, {"length", 4}, {"mtime", 1700000000.5}}, "PDF changed", false},
      {{{"offset", -1}}, "invalid args `offset` for command `read_pdf_bytes`: not a number of the right kind", false},
      {{{"length", "4"}}, "invalid args `length` for command `read_pdf_bytes`: not a number of the right kind", false},
      {{{"mtime", "now"}}, "invalid args `mtime` for command `read_pdf_bytes`: not a number of the right kind", false},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    // The current size and time are added only when a case names neither. A "PDF changed" case
    // thus sends one stale field alone, which shows that either is enough to refuse the read.
    if (!c.args.contains("mtime") && !c.args.contains("size")) args.update(known);
    args["path"] = path.string();
    auto r = call("read_pdf_bytes", args);
    if (c.ok) {
      ASSERT_EQ(r.kind, Kind::Bytes) << args.dump() << r.error;
      EXPECT_EQ(*app::drain(*r.bytes), c.want) << args.dump();
    } else {
      ASSERT_EQ(r.kind, Kind::Failure) << args.dump();
      EXPECT_EQ(r.error, c.want) << args.dump();
    }
  }
  // Only the whole read (the `known` case) recorded the file; slices did not each rewrite
  // the state file.
  EXPECT_EQ(state::load_json_dict(call.data / "state.json")["recent_pdfs"], Json::array({path.string()}));
  // The first channel's state file already exists from the whole read, so a new data folder is
  // needed to show that a slice creates none.
  Channel fresh;
  fresh("read_pdf_bytes", Json{{"path", path.string()}, {"offset", 1}, {"length", 2}});
  EXPECT_FALSE(fs::exists(fresh.data / "state.json"));
}

TEST(OpenExternalUrl, HandsWebAddressesAsOneArgumentToTheDefaultHandler) {
  TempDir logs;
  auto log = logs / "xdg.log";
  const char* path = std::getenv("PATH");
  ScopedEnv env({{"PATH", std::string(OSTRI_SOURCE_DIR) + "/tests/fakes:" + (path ? path : "")},
                 {"OSTRI_FAKE_XDG_LOG", log.string()}});
  Channel call;
  struct Case {
    std::string url;
    std::optional<std::string> opened;  // nothing: refused
  } cases[] = {
      {"https://example.com/a b?q=1;rm -rf /", "https://example.com/a b?q=1;rm -rf /"},
      {"  http://example.com/\t", "http://example.com/"},
      {"http://", "http://"},
      {"HTTPS://example.com", std::nullopt},
      {"mailto:a@example.com", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"http:/example.com", std::nullopt},
      {"ftp://example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Without this a case could pass on the record of the one before it.
    fs::remove(log);
    auto r = call("open_external_url", Json{{"url", c.url}});
    if (!c.opened) {
      EXPECT_EQ(r.kind, Kind::Failure) << c.url;
      EXPECT_EQ(r.error, "Unsupported URL scheme") << c.url;
      continue;
    }
    ASSERT_EQ(r.kind, Kind::Value) << c.url << r.error;
    EXPECT_TRUE(r.value.is_null());
    // An argument count of 1 proves that the address was not split at its spaces or run through a
    // shell.
    std::string expected = "argc=1\n" + *c.opened + "\n";
    EXPECT_EQ(wait_for_log(log, expected), expected) << c.url;
  }
  // The handler runs detached, so a wrongly started one needs a moment to write its log before its
  // absence means anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(log));  // the refused addresses after the last opened one started nothing
}

TEST(OpenExternalUrl, FailsWithTheSystemsTextWhenNoHandlerCanStart) {
  TempDir empty;
  // With only an empty folder to search, starting the handler fails, and the system's text for
  // that error becomes the reply.
  ScopedEnv env({{"PATH", empty.path().string()}});
  Channel call;
  auto r = call("open_external_url", Json{{"url", "https://example.com"}});
  EXPECT_EQ(r.kind, Kind::Failure);
  EXPECT_EQ(r.error, "No such file or directory");
}

TEST(DispatchTool, PassesArgumentsOnAndTakesRestartItself) {
  Channel call;
  // Stored directly in the state, so that the calls below have a value to keep.
  call.st->save_editor_prefs(Json{{"fontSize", 22}});
  // Missing, null and array arguments all count as no arguments: the save changes nothing and
  // answers the stored 22.
  for (const Json& args :
       {Json{{"name", "save_editor_prefs"}}, Json{{"name", "save_editor_prefs"}, {"arguments", nullptr}},
        Json{{"name", "save_editor_prefs"}, {"arguments", Json::array({1})}}}) {
    auto r = call("dispatch_tool", args);
    ASSERT_EQ(r.kind, Kind::Value);
    EXPECT_EQ(r.value["structuredContent"]["editorPrefs"]["fontSize"], 22) << args.dump();
  }
  auto other_case = call("dispatch_tool", Json{{"name", "Restart_App"}});
  // Tool names are case-sensitive too. An unknown tool is answered by the tool's own error
  // envelope in the value, unlike an unknown command, which is a Failure.
  EXPECT_EQ(other_case.value, state::mcp_err("Unknown or disallowed tool: Restart_App"));
  EXPECT_EQ(call.shell.restarts, 0);

  auto restart = call("dispatch_tool", Json{{"name", "restart_app"}, {"arguments", Json{{"currentPath", "/x"}}}});
  // The exact name reaches the shell once, and the non-empty text it returns turns the reply into
  // a Failure.
  EXPECT_EQ(call.shell.restarts, 1);
  EXPECT_EQ(restart.kind, Kind::Failure);
  EXPECT_EQ(restart.error, "cannot start: fake");
}

TEST(GetInitialPayload, AnswersAnObjectOnEveryCall) {
  TempDir docs;
  Channel call;
  auto first = call("get_initial_payload");
  // Arguments the command does not use are accepted and do not change the answer.
  auto second = call("get_initial_payload", Json{{"ignored", 1}});
  ASSERT_EQ(first.kind, Kind::Value);
  EXPECT_TRUE(first.value.is_object());
  EXPECT_EQ(first.value, second.value);
}

TEST(ReadLiveUiBundle, IsRoutedToTheLiveInterfaceFolder) {
  TempDir live;
  write_file(live / "app.css", "body { color: #111; }");
  write_file(live / "body.html", "<div id=\"root\">ok</div>");
  write_file(live / "app.js", "console.log('live');");
  ScopedEnv env({{"TWV_LIVE_WEB_DIR", live.path().string()}});
  Channel call;
  auto r = call("read_live_ui_bundle", Json{{"ignored", true}});
  ASSERT_EQ(r.kind, Kind::Value);
  // Compared with a direct read of the same folder, so this checks the routing and the choice of
  // folder, not the bundle's format.
  EXPECT_EQ(r.value, app::read_live_ui_bundle_from_dir(live.path()));
  EXPECT_EQ(r.value["live"], true);
}

TEST(CommandBody, NestingPastTheBoundIsRefusedWithItsReasonAndTheNextCommandIsServed) {
  Channel call;
  // Puts the nested value beside a valid setting, so a body that is served can be recognised by
  // its font size.
  auto prefs_with = [](const std::string& extra) {
    return R"({"name": "save_editor_prefs", "arguments": {"fontSize": 17, "extra": )" + extra + "}}";
  };
  struct Case {
    int levels;
    // The two objects around the value add to its depth: 100 brackets make 102 levels, within the
    // bound of 512, while 1000 exceed it.
    bool served;
  } cases[] = {{100, true}, {1000, false}, {100000, false}};
  for (const auto& c : cases) {
    std::string body = prefs_with(std::string(c.levels, '[') + std::string(c.levels, ']'));
    auto args = app::command_args_from_body(body);
    ASSERT_EQ(args.has_value(), c.served) << c.levels;
    if (!c.served) {
      EXPECT_EQ(args.error(), "request body is JSON nested deeper than 512 levels") << c.levels;
      continue;
    }
    // The unknown "extra" field does not stop the valid setting from being saved.
    auto r = call("dispatch_tool", *args);
    EXPECT_EQ(r.value["structuredContent"]["editorPrefs"]["fontSize"], 17);
  }
  EXPECT_EQ(app::command_args_from_body("{not json").error(), "request body is not JSON");
  // A body of only white space counts as no arguments, not as broken JSON.
  EXPECT_EQ(*app::command_args_from_body(" \n"), Json::object());
  EXPECT_EQ(call("get_initial_payload").kind, Kind::Value);
}

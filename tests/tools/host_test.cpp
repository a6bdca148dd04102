/*
 * Runs the real host program and checks its two ways of taking commands: batch mode, with one JSON
 * request per input line and one JSON answer per output line, and HTTP posts to /invoke/ followed
 * by the command name. Both reach the same commands but wrap the results differently: batch puts
 * most of them under "ok" or "err", while HTTP sends the bare result and tells failure by its
 * status. Each test gives the host its own data folder, so state.json shows what a command really
 * saved. The HTTP tests are built only when OSTRI_TEST_HTTP is defined.
 */
#include "app/byte_source.hpp"
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/tool_result.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#ifdef OSTRI_TEST_HTTP
#include <httplib.h>
#endif

#include <sstream>
#include <thread>

using namespace testing_support;
using state::Json;

namespace {

// Puts the fakes folder first in PATH, so its commands are found before the system's, and names
// the log in which the fake opener records its call. An unset PATH counts as empty text.
std::map<std::string, std::optional<std::string>> fake_browser_env(const fs::path& log) {
  const char* path = std::getenv("PATH");
  return {{"PATH", std::string(OSTRI_SOURCE_DIR) + "/tests/fakes:" + (path ? path : "")},
          {"OSTRI_FAKE_XDG_LOG", log.string()}};
}

// The log comes from another process and may appear after the host's answer, so this polls for up
// to 500 * 10 ms, about 5 s. On a timeout it returns empty text and leaves the failure to the
// caller's comparison.
std::string wait_for_text(const fs::path& file) {
  for (int i = 0; i < 500 && read_file(file).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return read_file(file);
}

}  // namespace

// The whole line is compared as text, so the key order, the spacing and the closing newline are
// part of what is checked.
TEST(HostBatch, AnswersTheUnknownToolLineExactly) {
  TempDir data;
  auto run = run_host_batch(data.path(), {tool_request("nonexistent_tool")});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.stdout_text,
            "{\"ok\":{\"content\":[{\"text\":\"Unknown or disallowed tool: nonexistent_tool\",\"type\":\"text\"}],"
            "\"isError\":true,\"structuredContent\":{\"error\":\"Unknown or disallowed tool: nonexistent_tool\"}}}\n");
}

TEST(HostBatch, ServesTheCommandsLineByLineOnOneState) {
  TempDir data, docs, logs;
  // The length is given because the literal holds a NUL, at which a plain C string would end: 8
  // characters of header, then the newline, the NUL and 0xff make 11.
  std::string bytes("%PDF-1.7\n\0\xff", 11);
  auto pdf = write_file(docs / "paper one.pdf", bytes);
  auto log = logs / "xdg.log";
  // The order matters, as all the requests share one state: the second save has no arguments and
  // must return what the first one stored, and the reads must come before the check of last_pdf.
  std::vector<Json> lines = {
      tool_request("save_editor_prefs", Json{{"fontSize", 20}, {"fontFamily", "sans"}}),
      tool_request("save_editor_prefs", Json::object()),
      request("stat_pdf_meta", Json{{"path", "file://" + docs.path().string() + "/paper%20one.pdf"}}),
      request("read_pdf_bytes", Json{{"path", pdf.string()}}),
      request("read_pdf_bytes", Json{{"path", docs.path().string()}}),
      request("open_external_url", Json{{"url", " https://example.com/x y "}}),
      request("open_external_url", Json{{"url", "file:///etc/passwd"}}),
      tool_request("cancel_style_ai_assist"),
      request("Dispatch_Tool", Json{{"name", "save_editor_prefs"}}),
      request("get_initial_payload"),
  };
  auto run = run_host_batch(data.path(), lines, {}, fake_browser_env(log));
  // Lines that are not requests get an error line of their own and the rest goes on.
  ASSERT_EQ(run.answers.size(), lines.size()) << run.stdout_text << run.stderr_text;
  EXPECT_EQ(run.exit_code, 0);
  const auto& a = run.answers;
  EXPECT_EQ(a[0]["ok"]["structuredContent"]["editorPrefs"]["fontFamily"], "sans");
  EXPECT_EQ(a[1]["ok"], a[0]["ok"]);  // state.json carried the first save
  EXPECT_EQ(a[2]["ok"]["name"], "paper one.pdf");
  EXPECT_EQ(a[2]["ok"]["size"], 11);
  // A line of JSON cannot hold raw bytes, so this answer carries them in base64, under a key of
  // its own instead of "ok".
  EXPECT_EQ(state::base64_decode(a[3]["bytes_b64"].get<std::string>()), bytes);
  // A folder is refused like a missing file, and the check of last_pdf below shows that it did not
  // replace the PDF read before it.
  EXPECT_EQ(a[4], (Json{{"err", "PDF not found"}}));
  EXPECT_EQ(a[5], (Json{{"ok", nullptr}}));
  EXPECT_EQ(a[6], (Json{{"err", "Unsupported URL scheme"}}));
  EXPECT_EQ(a[7]["ok"],
            state::bare_ok(Json{{"cancelling", true}, {"job", state::AiJob::empty("__style_learn__").to_value()}}));
  // Command names are case-sensitive, so Dispatch_Tool is unknown.
  EXPECT_TRUE(a[8].contains("err"));
  EXPECT_TRUE(a[9]["ok"].is_object());
  // The outer spaces of the address are trimmed, and the inner one does not split it: the opener
  // gets a single argument. The refused file: address leaves no entry.
  EXPECT_EQ(wait_for_text(log), "argc=1\nhttps://example.com/x y\n");
  Json doc = state::load_json_dict(data / "state.json");
  EXPECT_EQ(doc["last_pdf"], pdf.string());
  EXPECT_EQ(doc["editor_prefs"]["fontSize"], 20);
}

namespace {

// The host in batch mode on raw standard input, lines as they are.
platform::ProcessResult run_batch_input(const fs::path& data, std::string input) {
  // The input goes in unchanged, so a test can send lines that no request helper would build.
  platform::ProcessSpec spec;
  spec.program = OSTRI_HOST_PATH;
  spec.args = {"--data-dir", data.string(), "--batch"};
  spec.stdin_data = std::move(input);
  spec.timeout = std::chrono::seconds(60);
  return platform::run_process(spec);
}

// Nests `levels` empty arrays in an argument next to a valid fontSize. The objects around them add
// a few levels more, so 100 stays well below the limit of 512 and 1000 is well above it.
std::string deep_prefs_call(int levels) {
  return R"({"name": "save_editor_prefs", "arguments": {"fontSize": 16, "deep": )" + std::string(levels, '[') +
         std::string(levels, ']') + "}}";
}

}  // namespace

// Six lines go in: plain text, a blank one, an array, a command that is not text, an object
// without a command, and args that are an array. Each except the blank one gets its own error
// line, and the host still ends with 0.
TEST(HostBatch, RefusesLinesThatAreNotRequests) {
  TempDir data;
  auto r = run_batch_input(data.path(), "not json\n\n[1]\n{\"cmd\": 5}\n{\"args\": {}}\n{\"cmd\":\"stat_pdf_meta\",\"args\":[]}\n");
  EXPECT_EQ(r.exit_code, 0);
  std::istringstream out(r.out);
  int n = 0;
  for (std::string line; std::getline(out, line); ++n) {
    auto parsed = state::parse_json(line);
    ASSERT_TRUE(parsed) << line;
    EXPECT_TRUE(parsed->contains("err")) << line;
  }
  EXPECT_EQ(n, 5);  // the blank line is skipped
}

// The call with 100 levels is served and saves font size 16; those with 1000 and 100000 each get
// an error line. The last request has no arguments and reads 16 back, which shows that the host
// outlived the refused lines with its state intact.
TEST(HostBatch, DeepLinesAreRefusedAtParseTimeAndTheHostServesOn) {
  TempDir data;
  std::string input;
  for (int levels : {100, 1000, 100000})
    input += R"({"cmd": "dispatch_tool", "args": )" + deep_prefs_call(levels) + "}\n";
  input += tool_request("save_editor_prefs").dump() + "\n";
  auto r = run_batch_input(data.path(), input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::istringstream out(r.out);
  std::vector<Json> answers;
  for (std::string line; std::getline(out, line);) answers.push_back(Json::parse(line));
  ASSERT_EQ(answers.size(), 4u) << r.out;
  EXPECT_EQ(answers[0]["ok"]["structuredContent"]["editorPrefs"]["fontSize"], 16);
  for (int i : {1, 2}) EXPECT_EQ(answers[i], (Json{{"err", "bad request line: JSON nested deeper than 512 levels"}}));
  EXPECT_EQ(answers[3]["ok"]["structuredContent"]["editorPrefs"]["fontSize"], 16);
}

// One answer for three requests: the save before the restart is answered, while neither the
// restart nor the save after it is.
TEST(HostBatch, RestartAppEndsTheHostWithZeroAndAnswersNothingMore) {
  TempDir data;
  auto run = run_host_batch(
      data.path(), {tool_request("save_editor_prefs"), tool_request("restart_app"), tool_request("save_editor_prefs")});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.answers.size(), 1u);
}

TEST(HostBatch, TheStartUpTargetReachesEveryInitialPayload) {
  TempDir data, docs;
  auto pdf = write_file(docs / "start.pdf", "%PDF-1.4\n");
  write_file(docs / "skipped.pdf", "%PDF-1.4\n");
  // The missing target is passed over and the next one is used. Its path goes in with a `.`
  // segment and must come out without it, since the plain path of start.pdf is searched for below.
  auto run = run_host_batch(
      data.path(), {request("get_initial_payload"), request("get_initial_payload")},
      {(docs / "missing.pdf").string(), (docs / "." / "start.pdf").string(), (docs / "skipped.pdf").string()});
  ASSERT_EQ(run.answers.size(), 2u) << run.stderr_text;
  EXPECT_EQ(run.answers[0], run.answers[1]);  // the target is read, never cleared
  std::string text = run.answers[0].dump();
  EXPECT_NE(text.find(pdf.string()), std::string::npos) << text;
}

TEST(HostBatch, RefusesAnIncompleteCommandLine) {
  TempDir data;
  // The four refused forms are batch mode without a data folder, a data folder without a mode,
  // both modes at once, and a port that is not a number.
  for (std::vector<std::string> args : {std::vector<std::string>{"--batch"},
                                        {"--data-dir", data.path().string()},
                                        {"--data-dir", data.path().string(), "--batch", "--port", "0"},
                                        {"--data-dir", data.path().string(), "--port", "http"}}) {
    platform::ProcessSpec spec;
    spec.program = OSTRI_HOST_PATH;
    spec.args = args;
    spec.stdin_data = "";
    spec.timeout = std::chrono::seconds(30);
    EXPECT_EQ(platform::run_process(spec).exit_code, 2);
  }
}

#ifdef OSTRI_TEST_HTTP
TEST(HostHttp, InvokesCommandsOverLoopback) {
  TempDir data, docs, logs;
  // As above, the NUL calls for an explicit length: 4 + 3 = 7 bytes, the size that stat_pdf_meta
  // must report below.
  std::string bytes("%PDF\0\x01\xfe", 7);
  auto pdf = write_file(docs / "a.pdf", bytes);
  auto log = logs / "xdg.log";
  // The environment must be changed before the host starts, because a process takes its
  // environment over at launch.
  ScopedEnv env(fake_browser_env(log));
  HostServer host(data.path());
  ASSERT_GT(host.port(), 0);
  httplib::Client client("127.0.0.1", host.port());
  client.set_read_timeout(30, 0);

  // Posts `body` as the arguments of the command `name`. A failed connection is reported here, by
  // name, before the caller looks into the result.
  auto post = [&](const std::string& name, const std::string& body) {
    auto res = client.Post(("/invoke/" + name).c_str(), body, "application/json");
    EXPECT_TRUE(res) << name;
    return res;
  };
  auto unknown = post("dispatch_tool", R"({"name": "nonexistent_tool"})");
  EXPECT_EQ(unknown->status, 200);
  EXPECT_EQ(unknown->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(unknown->body), state::mcp_err("Unknown or disallowed tool: nonexistent_tool"));

  auto prefs = post("dispatch_tool", R"({"name": "save_editor_prefs", "arguments": {"lineHeight": 1.234}})");
  // The line height is rounded to two decimals: 1.234 is stored as 1.23.
  EXPECT_EQ(Json::parse(prefs->body)["structuredContent"]["editorPrefs"]["lineHeight"], 1.23);

  auto raw = post("read_pdf_bytes", Json{{"path", pdf.string()}}.dump());
  EXPECT_EQ(raw->status, 200);
  EXPECT_EQ(raw->get_header_value("Content-Type"), "application/octet-stream");
  // Over HTTP the PDF is the body itself, without base64, so the NUL and the bytes after it must
  // arrive too.
  EXPECT_EQ(raw->body, bytes);
  // The file is recorded once its bytes are under way, before the next command is served.
  post("stat_pdf_meta", Json{{"path", pdf.string()}}.dump());
  EXPECT_EQ(state::load_json_dict(data / "state.json")["last_pdf"], pdf.string());
  // A file of several pieces goes out as it is read, whole and unchanged, with its length.
  std::string large(2 * app::kFilePieceBytes + 5, '\0');
  // The low byte of i * 131 alone would repeat every 256 bytes; the shifted term changes the
  // pattern every 2048 bytes, so shifted or lost data is easier to notice.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) ^ (i >> 11));
  auto large_pdf = write_file(docs / "large.pdf", large);
  auto streamed = post("read_pdf_bytes", Json{{"path", large_pdf.string()}}.dump());
  EXPECT_EQ(streamed->get_header_value("Content-Length"), std::to_string(large.size()));
  EXPECT_TRUE(streamed->body == large);

  auto meta = post("stat_pdf_meta", Json{{"path", pdf.string()}}.dump());
  EXPECT_EQ(Json::parse(meta->body)["size"], 7);

  auto missing = post("stat_pdf_meta", Json{{"path", (docs / "none.pdf").string()}}.dump());
  // A failed command gives status 400 with the bare message as plain text, where batch mode would
  // wrap it in "err".
  EXPECT_EQ(missing->status, 400);
  EXPECT_EQ(missing->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(missing->body, "PDF not found");

  auto url = post("open_external_url", R"({"url": "http://example.com/"})");
  EXPECT_EQ(url->status, 200);
  // A command with no result still answers with valid JSON, the word null.
  EXPECT_EQ(url->body, "null");
  EXPECT_EQ(wait_for_text(log), "argc=1\nhttp://example.com/\n");

  EXPECT_EQ(post("open_external_url", R"({"url": "mailto:x"})")->body, "Unsupported URL scheme");
  EXPECT_EQ(post("cancel_style_ai_assist", "{}")->status, 400);  // a tool is not a command
  EXPECT_EQ(post("dispatch_tool", "{not json")->status, 400);
  // An empty body stands for no arguments, unlike the broken JSON just above.
  EXPECT_EQ(post("get_initial_payload", "")->status, 200);

  // Nesting is bounded at parse time, before any tree is copied.
  for (int levels : {100, 1000, 100000}) {
    auto r = post("dispatch_tool", deep_prefs_call(levels));
    EXPECT_EQ(r->status, levels == 100 ? 200 : 400) << levels;
    if (levels != 100) {
      // The limit is the same as in batch mode, but the message speaks of the request body instead
      // of the request line.
      EXPECT_EQ(r->body, "request body is JSON nested deeper than 512 levels");
    }
  }
  // A plain command after the refused bodies shows that the host is still serving.
  EXPECT_EQ(post("get_initial_payload", "{}")->status, 200);

  // restart_app ends the host with code 0; the call itself is never answered.
  client.Post("/invoke/dispatch_tool", R"({"name": "restart_app"})", "application/json");
  // The result of the post is ignored because no answer comes; the exit code is what tells that
  // the restart was carried out.
  EXPECT_EQ(host.wait_exit(std::chrono::seconds(30)), 0);
}

// Another page in the same browser must not reach the commands: only JSON posts whose Origin,
// when sent, is the host's own. Every refused post is a 403 that changes nothing.
TEST(HostHttp, InvokeTakesOnlyJsonPostsFromItsOwnOrigin) {
  TempDir data;
  HostServer host(data.path());
  ASSERT_GT(host.port(), 0);
  httplib::Client client("127.0.0.1", host.port());
  client.set_read_timeout(30, 0);
  std::string own = "http://127.0.0.1:" + std::to_string(host.port());
  // The next port serves as a foreign origin. 65535 has no next port, so 1 is taken there, which
  // keeps the number valid and different from the host's own.
  std::string other_port = "http://127.0.0.1:" + std::to_string(host.port() == 65535 ? 1 : host.port() + 1);
  // The content type is compared without regard to case, and a charset after it is accepted. An
  // Origin must match in scheme, host and port, with localhost counting as the host itself; the
  // opaque "null" is a value that was sent, so it is refused.
  struct Case {
    std::string name, content_type, origin;  // origin "": not sent
    int status;
  } cases[] = {
      {"JSON without an Origin (a test client)", "application/json", "", 200},
      {"JSON from the host's own page", "application/json; charset=utf-8", own, 200},
      {"JSON from its own port by name", "Application/JSON", "http://localhost:" + std::to_string(host.port()), 200},
      {"a no-cors text post from another page", "text/plain;charset=UTF-8", other_port, 403},
      {"a form post from another page", "application/x-www-form-urlencoded", other_port, 403},
      {"a form post without an Origin", "application/x-www-form-urlencoded", "", 403},
      {"a text post even from its own page", "text/plain", own, 403},
      {"no content type", "", "", 403},
      {"JSON from another port", "application/json", other_port, 403},
      {"JSON from an opaque origin", "application/json", "null", 403},
      {"JSON from another host name", "application/json", "http://evil.example:" + std::to_string(host.port()), 403},
      {"JSON over another scheme", "application/json", "https://127.0.0.1:" + std::to_string(host.port()), 403},
  };
  // Each accepted post saves a new size, 11, 12 and then 13, while a refused one tries to save 40.
  // After each post the file must hold the last accepted size, so a post that is answered with 403
  // but still carried out would be caught.
  int allowed_size = 10;
  for (const auto& c : cases) {
    int size = c.status == 200 ? ++allowed_size : 40;
    httplib::Headers headers;
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    std::string body = Json{{"name", "save_editor_prefs"}, {"arguments", {{"fontSize", size}}}}.dump();
    auto res = client.Post("/invoke/dispatch_tool", headers, body, c.content_type);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_EQ(state::load_json_dict(data / "state.json")["editor_prefs"]["fontSize"], allowed_size) << c.name;
  }
}

TEST(HostHttp, AnswersAreSentAsTheyAreWhateverEncodingTheClientOffers) {
  TempDir data;
  HostServer host(data.path());
  ASSERT_GT(host.port(), 0);
  httplib::Client client("127.0.0.1", host.port());
  // Automatic unpacking is off, so the body parsed below is what the host sent; it must be
  // readable JSON although three encodings were offered.
  client.set_decompress(false);
  httplib::Headers offer = {{"Accept-Encoding", "gzip, deflate, br"}};
  auto res = client.Post("/invoke/dispatch_tool", offer, R"({"name": "nonexistent_tool"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
  EXPECT_EQ(Json::parse(res->body), state::mcp_err("Unknown or disallowed tool: nonexistent_tool"));
}
#endif

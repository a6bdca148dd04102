// check_app_update through the dispatcher against a loopback manifest server.
#include "core/json.hpp"
#include "files/update_check.hpp"
#include "loopback_server.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace testing_support;
using state::Json;

namespace {

// Expected whenever the manifest yields no usable string: neither address key present, a null
// downloadUrl, or a body that is an array instead of an object.
const std::string kDefaultDownload = "https://download.ostrivane.app/";

class UpdateCheck : public ::testing::Test {
 protected:
  TempDir data;
  state::SharedState st = make_state(data.path());
  LoopbackServer server;

  Json check(const std::string& path) {
    // The address goes out with blanks before it and a tab after it, so each request that reaches
    // the server also shows that the tool trims its url argument.
    Json r = call_tool(st, "check_app_update", Json{{"url", "  " + server.url(path) + "\t"}});
    EXPECT_EQ(r.size(), 1u) << r.dump();  // the bare envelope: structuredContent alone
    return r["structuredContent"];
  }
};

// The running version is 2.0.0 in these tests, and a manifest without a string version is answered
// with that version and no update. Version parts compare as numbers: 10.0.0 is newer than 2.0.0,
// though as text "10" would sort before "2". A leading v is ignored for the comparison but kept in
// latestVersion, and the pre-release 2.0.0-beta.1 does not count as newer than 2.0.0.
TEST_F(UpdateCheck, ManifestRulesGiveTheSuccessAnswer) {
  struct Case {
    std::string body;
    // Only the keys listed here are compared, so the 10.0.0 row says nothing about latestVersion
    // or notes.
    Json want;
  } cases[] = {
      {R"({"version": "2.0.1", "downloadUrl": "  https://get.example/ostrivane  ", "notes": " Fixes. "})",
       {{"hasUpdate", true}, {"latestVersion", "2.0.1"}, {"downloadUrl", "https://get.example/ostrivane"},
        {"notes", "Fixes."}}},
      {R"({"version": "v2.0.0"})",
       {{"hasUpdate", false}, {"latestVersion", "v2.0.0"}, {"downloadUrl", kDefaultDownload}, {"notes", ""}}},
      {R"({"version": "1.9.9"})", {{"hasUpdate", false}, {"latestVersion", "1.9.9"}}},
      {R"({"version": "2.0.0-beta.1"})", {{"hasUpdate", false}, {"latestVersion", "2.0.0-beta.1"}}},
      {R"({"version": "2.1"})", {{"hasUpdate", true}, {"latestVersion", "2.1"}}},
      {R"({"version": "10.0.0"})", {{"hasUpdate", true}}},
      {R"({"version": 3})", {{"hasUpdate", false}, {"latestVersion", "2.0.0"}}},
      {R"({"notes": 7})", {{"hasUpdate", false}, {"latestVersion", "2.0.0"}, {"notes", ""}}},
      // A present downloadUrl decides even when it is not a string; url only when it is absent.
      {R"({"url": "https://b.example/", "downloadUrl": null})", {{"downloadUrl", kDefaultDownload}}},
      {R"({"url": " https://b.example/ "})", {{"downloadUrl", "https://b.example/"}}},
      {R"([])", {{"hasUpdate", false}, {"latestVersion", "2.0.0"}, {"downloadUrl", kDefaultDownload}}},
  };
  // The handler reads this string by reference when a request arrives, so one route serves all
  // rows. It changes only between calls, because check returns after the answer is in.
  std::string body;
  server.server().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  server.start();
  for (const auto& c : cases) {
    body = c.body;
    Json got = check("/latest.json");
    EXPECT_EQ(got["checked"], true) << c.body;
    EXPECT_EQ(got["currentVersion"], "2.0.0");
    EXPECT_FALSE(got.contains("error"));
    // got is not const, so asking for a missing key inserts null. The comparison then fails with
    // its message instead of ending the test with an exception.
    for (const auto& [key, value] : c.want.items()) EXPECT_EQ(got[key], value) << c.body << " key " << key;
  }
}

// The direct request comes first to show that the handler records what it sees. Only then does an
// empty method after the redirect prove that the second address was not requested.
TEST_F(UpdateCheck, SendsOneBareGetWithTheUserAgentAndFollowsNoRedirect) {
  std::string method, agent, body_seen;
  std::vector<std::string> header_names;
  server.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/latest.json");
  });
  server.server().Get("/latest.json", [&](const httplib::Request& req, httplib::Response& res) {
    method = req.method;
    agent = req.get_header_value("User-Agent");
    body_seen = req.body;
    // Names are collected without values, so a single extra header from the client, such as
    // Accept, is enough to fail the loop below.
    for (const auto& [name, value] : req.headers) header_names.push_back(name);
    res.set_content(R"({"version": "2.0.1"})", "application/json");
  });
  server.start();
  Json ok = check("/latest.json");
  EXPECT_EQ(ok["hasUpdate"], true);
  EXPECT_EQ(method, "GET");
  EXPECT_EQ(agent, "Ostrivane/2.0.0");
  EXPECT_EQ(body_seen, "");
  // Besides the user agent only what HTTP needs (Host) and what the test server adds itself.
  for (const std::string& name : header_names)
    EXPECT_TRUE(name == "Host" || name == "User-Agent" || name.rfind("REMOTE_", 0) == 0 || name.rfind("LOCAL_", 0) == 0)
        << name;
  // Forgets the first request, which would otherwise look like a followed redirect.
  method.clear();
  Json moved = check("/moved");
  // Comparing the whole object also pins what is absent: a failed check carries no latestVersion,
  // downloadUrl or notes.
  EXPECT_EQ(moved, (Json{{"checked", false}, {"currentVersion", "2.0.0"}, {"error", "HTTP 302"}, {"hasUpdate", false}}));
  EXPECT_EQ(method, "") << "the redirect was followed";
}

// No route is registered for /missing.json, so the server itself answers 404 and the status
// becomes the error text. The other two arrive with a success status and fail on their bodies,
// which are not JSON. An empty array does parse, and the first test accepts it as a manifest
// without fields.
TEST_F(UpdateCheck, FailuresAnswerCheckedFalseWithTheirText) {
  server.server().Get("/html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body>Not here</body></html>", "text/html");
  });
  server.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "application/json");
  });
  server.start();
  struct Case {
    std::string path, error;
  } cases[] = {
      {"/missing.json", "HTTP 404"},
      {"/html", "Invalid update manifest format"},
      {"/empty", "Invalid update manifest format"},
  };
  for (const auto& c : cases) {
    Json got = check(c.path);
    EXPECT_EQ(got, (Json{{"checked", false}, {"currentVersion", "2.0.0"}, {"error", c.error}, {"hasUpdate", false}}))
        << c.path;
  }
}

// These addresses bring no HTTP status to report, so the error is whatever the client says. Its
// wording is left open and only a non-empty string is required.
TEST_F(UpdateCheck, ClosedPortAndUnusableAddressGiveTheClientsDescription) {
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/latest.json",
                                 std::string("ftp://127.0.0.1/latest.json"), std::string("not an address")}) {
    Json got = call_tool(st, "check_app_update", Json{{"url", url}})["structuredContent"];
    EXPECT_EQ(got["checked"], false) << url;
    EXPECT_EQ(got["hasUpdate"], false);
    // Stops here on a missing or mistyped error, since get<std::string> on the next line would
    // throw.
    ASSERT_TRUE(got["error"].is_string());
    EXPECT_FALSE(got["error"].get<std::string>().empty()) << url;
    EXPECT_FALSE(got.contains("latestVersion"));
  }
}

// The handler holds its answer for up to 20 seconds and then sends a valid manifest. A client that
// waited it out would therefore report checked as true and also miss the 10 second bound.
TEST_F(UpdateCheck, AServerThatStallsIsGivenUpAfterFiveSeconds) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  server.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(m);
    // The predicate covers a release set before this wait begins, and the time limit lets the
    // handler end even if nothing sets it.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    res.set_content(R"({"version": "9.0.0"})", "application/json");
  });
  server.start();
  auto started = std::chrono::steady_clock::now();
  Json got = check("/stall");
  auto waited = std::chrono::steady_clock::now() - started;
  {
    // The flag changes under the mutex the handler tests it with. Without the lock, the
    // notification could fall between the handler's test and its sleep and be lost.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  server.stop();  // the stalled handler still uses this test's locals: let it finish first
  EXPECT_EQ(got["checked"], false);
  EXPECT_NE(got["error"].get<std::string>().find("timed out"), std::string::npos) << got.dump();
  // The margin above five seconds allows for a slow machine. No lower bound is checked.
  EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST(UpdateCheckArgs, BlankOrMistypedUrlFallsBackToTheBuiltInManifestAddress) {
  const std::string builtin = files::manifest_url_for(Json::object());
  // The prefix has 8 characters and the ending 12, so a size above 20 leaves room for a host
  // between them. Testing the size first also keeps size() - 12 from wrapping below zero.
  EXPECT_TRUE(builtin.rfind("https://", 0) == 0 && builtin.size() > 20 &&
              builtin.compare(builtin.size() - 12, 12, "/latest.json") == 0)
      << builtin;
  // The last entry is not an object at all, so a mistyped argument container falls back just as a
  // mistyped url does.
  for (Json args : {Json{{"url", "   "}}, Json{{"url", ""}}, Json{{"url", 5}}, Json{{"url", nullptr}}, Json::array()})
    EXPECT_EQ(files::manifest_url_for(args), builtin) << args.dump();
  // The no-break space is not an ASCII blank, so trimming that knows only ASCII would leave it in
  // front of the address.
  EXPECT_EQ(files::manifest_url_for(Json{{"url", "\u00a0 http://x.test/m.json \n"}}), "http://x.test/m.json");
}

}  // namespace

// The test host serves the page folder over HTTP the way the window's scheme does, with the
// page-side API object put first into the main page's head.
#include "shell/page_api_script.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

using namespace testing_support;

namespace {

// Starts a host over a temporary data folder and a client bound to its port. Members are built in
// the order written, so data must come before host, and host before client.
class HostAssets : public ::testing::Test {
 protected:
  TempDir data;
  HostServer host{data.path()};
  httplib::Client client{"127.0.0.1", host.port()};
  fs::path dist = fs::path(OSTRI_BINARY_DIR) / "dist-web";
  // This must equal the served tag byte for byte, since the tests find it by plain search.
  std::string api_tag = "<script>" + shell::page_api_script({}) + "</script>";

  // Cuts the API tag out so that the rest can be compared with index.html on disk. Text without
  // the tag comes back unchanged, so the tag's place is checked on its own in the byte-for-byte
  // test.
  std::string page_without_api(const std::string& served) {
    std::string out = served;
    size_t at = out.find(api_tag);
    if (at != std::string::npos) out.erase(at, api_tag.size());
    return out;
  }
};

TEST_F(HostAssets, EveryFileIsServedByteForByteWithItsType) {
  size_t count = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    std::string path = "/" + fs::relative(e.path(), dist).generic_string();
    auto res = client.Get(path.c_str());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    std::string want = read_file(e.path());
    if (path == "/index.html") {
      // 6 is the length of "<head>", so the tag must start right behind it with nothing in
      // between.
      EXPECT_EQ(res->body.find(api_tag), res->body.find("<head>") + 6) << "the API script opens the head";
      EXPECT_TRUE(page_without_api(res->body) == want);
      EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
    } else {
      EXPECT_TRUE(res->body == want) << path;
      // Whatever is neither .js nor .json is expected to be a font here, so a new kind of asset
      // needs its own case.
      EXPECT_EQ(res->get_header_value("Content-Type"),
                path.ends_with(".js")     ? "text/javascript"
                : path.ends_with(".json") ? "application/json"
                                          : "application/font-woff")
          << path;
    }
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:" + std::to_string(host.port()));
    ++count;
  }
  // The count also catches an empty folder, for which the loop alone would check nothing.
  EXPECT_EQ(count, 28u);  // index.html, app.embedded.js, the family list, five libraries and twenty fonts
}

// An address that names no file gets the page with status 200 rather than a 404. A query does not
// change what is served, and a slash after index.html makes it such an address.
TEST_F(HostAssets, AddressesThatNameNoFileGiveTheMainPage) {
  std::string main_page = read_file(dist / "index.html");
  for (const char* path : {"/", "/index.html?x=1", "/settings", "/index.html/", "/a/b/c"}) {
    auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html") << path;
    EXPECT_TRUE(page_without_api(res->body) == main_page) << path;
  }
  // %2E is an escaped dot, so the address must be decoded before the file is looked up.
  auto js = client.Get("/app%2Eembedded.js");
  ASSERT_TRUE(js);
  EXPECT_TRUE(js->body == read_file(dist / "app.embedded.js"));
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript");
}

// The fallback to the main page must not swallow /invoke/ addresses: an unknown command gets a 400
// with its message, not the page.
TEST_F(HostAssets, CommandsStillGoToTheCommandChannel) {
  auto res = client.Post("/invoke/read_live_ui_bundle", "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  auto bad = client.Post("/invoke/no_such_command", "{}", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->body, "Command no_such_command not found");
}

}  // namespace

// The page goes out as the window's scheme gives it: never compressed afresh on each request
// (a browser offers Brotli, and compressing the whole page took seconds every load).
TEST_F(HostAssets, ThePageIsServedUncompressedWhateverEncodingIsOffered) {
  // The client must not unpack a body itself, so that the checks see the bytes as they were sent.
  client.set_decompress(false);
  for (const char* offer : {"gzip, deflate, br", "br", "gzip"}) {
    auto res = client.Get("/index.html", {{"Accept-Encoding", offer}});
    ASSERT_TRUE(res) << offer;
    EXPECT_EQ(res->get_header_value("Content-Encoding"), "") << offer;
    EXPECT_TRUE(page_without_api(res->body) == read_file(dist / "index.html")) << offer;
    auto js = client.Get("/app.embedded.js", {{"Accept-Encoding", offer}});
    ASSERT_TRUE(js) << offer;
    EXPECT_EQ(js->get_header_value("Content-Encoding"), "") << offer;
    EXPECT_EQ(js->body.size(), fs::file_size(dist / "app.embedded.js")) << offer;
  }
}

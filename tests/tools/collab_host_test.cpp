// The collaboration and project sync tools through the test host, in the order a page that
// joins a room and keeps a local copy calls them.
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace testing_support;
namespace fs = std::filesystem;

// All ten requests go to one host in a single batch, so each call sees what the earlier ones left
// on disk. Answers are found by their position in the request list: a request put in the middle
// shifts the indexes used below.
TEST(CollabHost, SettingsStatusCloneAndSyncInOneSession) {
  TempDir data, dir;
  fs::path folder = dir / "room copy";
  fs::path pdf = folder / "main.pdf";
  const std::string main = "\\documentclass{article}\\begin{document}Room text\\end{document}";
  auto run = run_host_batch(
      data.path(),
      {
          tool_request("save_collab_config", {{"serverUrl", "https://rooms.test/"}, {"displayName", " Ann "}}),
          tool_request("get_collab_config"),
          tool_request("get_live_share_status"),
          tool_request("start_collab_relay", {{"noTunnel", false}}),
          tool_request("init_collab_project_folder",
                       {{"folderPath", folder.string()},
                        {"mainTex", "main.tex"},
                        {"textFiles", {{"main.tex", main}}},
                        {"binaryAssets", Json::array({{{"relPath", "fig/a.png"}, {"dataB64", "AAEC"}}})}}),
          tool_request("list_project_sync_manifest", {{"path", pdf.string()}}),
          tool_request("write_project_asset", {{"path", pdf.string()}, {"relPath", "fig/b.png"}, {"dataB64", "/w=="}}),
          tool_request("read_project_asset", {{"path", pdf.string()}, {"relPath", "fig/b.png"}}),
          tool_request("delete_project_file", {{"path", pdf.string()}, {"relPath", "fig/b.png"}}),
          tool_request("read_project_asset", {{"path", pdf.string()}, {"relPath", "fig/b.png"}}),
      });
  // Fatal, because the checks below index up to answer 9.
  ASSERT_EQ(run.answers.size(), 10u) << run.stderr_text;
  auto sc = [&](size_t i) { return run.answers[i]["ok"]["structuredContent"]; };

  // The trailing slash of the saved address is dropped. The next check reads the name back through
  // a separate call, with its spaces trimmed.
  EXPECT_EQ(sc(0)["config"]["serverUrl"], "https://rooms.test");
  EXPECT_EQ(sc(1)["config"]["displayName"], "Ann");
  EXPECT_EQ(sc(1)["relay"]["running"], false);
  EXPECT_EQ(sc(2)["shareMode"], "readonly");
  EXPECT_EQ(run.answers[3]["ok"]["content"][0]["text"], "Collab relay running: false");

  // The clone answers in the bare form and opens a PDF that TeX built.
  const Json& clone = run.answers[4]["ok"];
  EXPECT_FALSE(clone.contains("content"));
  EXPECT_FALSE(clone.contains("isError"));
  EXPECT_EQ(clone["structuredContent"]["compiledNative"], true) << clone.dump();
  EXPECT_EQ(clone["structuredContent"]["path"], state::path_key(pdf));
  // "AAEC" is base64 for the bytes 0, 1, 2. The explicit length 3 is needed because the first byte
  // is a NUL, which would end a plain C string at once.
  EXPECT_EQ(read_file(folder / "fig/a.png"), std::string("\x00\x01\x02", 3));

  const Json manifest = sc(5);
  EXPECT_EQ(manifest["projectRootName"], "room copy");
  EXPECT_EQ(manifest["mainTex"], "main.tex");
  // A map makes the check independent of the manifest's order. main.pdf is listed although it was
  // not sent, as the clone compiled it; fig/b.png is absent because it is written only after this
  // call.
  std::map<std::string, std::string> kinds;
  for (const Json& item : manifest["items"]) kinds[item["relPath"]] = item["kind"];
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{{"fig/a.png", "binary"}, {"main.pdf", "binary"}, {"main.tex", "text"}}));

  // "/w==" decodes to the single byte 0xff, hence size 1, and reading it back must give the same
  // base64.
  EXPECT_EQ(sc(6)["size"], 1);
  EXPECT_EQ(sc(7)["dataB64"], "/w==");
  EXPECT_EQ(sc(8)["deleted"], true);
  // The same read succeeded before the delete. A missing file is reported inside the "ok" envelope
  // with isError set.
  EXPECT_EQ(run.answers[9]["ok"]["isError"], true);
  EXPECT_EQ(sc(9)["error"], "File not found: fig/b.png");
}

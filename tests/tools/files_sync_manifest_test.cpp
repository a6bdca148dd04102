// list_project_sync_manifest through the dispatcher, on projects written at test time.
#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/tool_result.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The same items are kept twice: by_path for looking one up, order for the sequence in the reply,
// which the sorted map loses.
struct Manifest {
  Json result;
  std::map<std::string, Json> by_path;
  std::vector<std::string> order;
};

// Every call gets a new state in its own temporary folder, outside the project, so its files
// cannot turn up in the manifest. The folder is gone on return; the result holds copies only.
Manifest manifest_of(const fs::path& path) {
  TempDir data;
  Json r = call_tool(make_state(data.path()), "list_project_sync_manifest", {{"path", path.string()}});
  EXPECT_FALSE(r.contains("isError")) << r.dump();
  Manifest m{r, {}, {}};
  for (const Json& item : r["structuredContent"]["items"]) {
    m.by_path[item["relPath"]] = item;
    m.order.push_back(item["relPath"]);
  }
  return m;
}

// The file must exist before resize_file can act on it. Growing it this way fills it with zero
// bytes, so large sizes need no buffer in memory.
void sized(const fs::path& file, std::uintmax_t size) {
  write_file(file, "");
  fs::resize_file(file, size);
}

}  // namespace

TEST(SyncManifest, ListsTextAndAssetFilesOnly) {
  TempDir dir;
  fs::path root = dir / "paper";
  write_file(root / "main.tex", "\\documentclass{article}\n");
  write_file(root / "sections/intro.tex", "Intro");
  write_file(root / "refs.bib", "@book{k,}");
  write_file(root / "fig/Plot.PNG", "png");
  write_file(root / "main.pdf", "%PDF-1.4\n");
  write_file(root / "main.log", "log");
  write_file(root / "main.aux", "aux");
  write_file(root / "README", "no extension");
  write_file(root / "node_modules/pkg/x.tex", "skipped");
  write_file(root / ".hidden/y.tex", "skipped");
  write_file(root / "dist/z.png", "skipped");
  write_file(root / "fig/.thumbs/t.png", "skipped");
  // The size limit includes its boundary: 8 MiB, 8,388,608 bytes, is still listed, while the
  // 9,000,000 bytes of the next file are too many.
  sized(root / "fig/exact.png", 8u * 1024 * 1024);
  sized(root / "fig/big.png", 9u * 1000 * 1000);
  // Neither kind of link is listed: the alias would repeat main.tex, and the folder link leads out
  // of the project. Its target is only created two lines further down, which is fine because a
  // symlink may dangle.
  fs::create_symlink(root / "main.tex", root / "alias.tex");
  fs::create_directory_symlink(dir / "elsewhere", root / "linked");
  write_file(dir / "elsewhere/far.tex", "outside");

  Manifest m = manifest_of(root / "main.pdf");
  const Json& s = m.result["structuredContent"];
  std::vector<std::string> listed;
  // Going through the map gives names in byte order, so the comparison does not depend on the
  // order of the walk. Upper case sorts first, hence Plot.PNG before exact.png.
  for (const auto& [rel, item] : m.by_path) listed.push_back(rel);
  EXPECT_EQ(listed, (std::vector<std::string>{"fig/Plot.PNG", "fig/exact.png", "main.pdf", "main.tex", "refs.bib",
                                              "sections/intro.tex"}));
  EXPECT_EQ(m.result["content"][0]["text"], "Manifest has 6 file(s).");
  EXPECT_EQ(s["projectRoot"], state::path_key(root));
  EXPECT_EQ(s["projectRootName"], "paper");
  EXPECT_EQ(s["mainTex"], "main.tex");

  const Json& plot = m.by_path["fig/Plot.PNG"];
  // The whole object is compared, so an added or missing key fails too. ext is lower-cased for the
  // type check, while relPath keeps the spelling on disk.
  EXPECT_EQ(plot, (Json{{"relPath", "fig/Plot.PNG"},
                        {"kind", "binary"},
                        {"ext", ".png"},
                        {"size", 3},
                        {"mtime", state::mtime_f64(root / "fig/Plot.PNG")},
                        {"sha256", state::sha16_hex("png")},
                        {"isMain", false}}));
  EXPECT_EQ(m.by_path["main.pdf"]["kind"], "binary");
  EXPECT_EQ(m.by_path["refs.bib"]["kind"], "text");
  EXPECT_EQ(m.by_path["fig/exact.png"]["size"], 8u * 1024 * 1024);
  for (const auto& [rel, item] : m.by_path) EXPECT_EQ(item["isMain"], rel == "main.tex") << rel;
}

TEST(SyncManifest, ItemsFollowTheWalkDepthFirst) {
  TempDir dir;
  fs::path root = dir / "p";
  for (const char* rel : {"a.tex", "b/1.tex", "b/2.png", "b/c/3.tex", "b/c/4.tex", "d/5.tex", "e.png", "f/6.md"})
    write_file(root / rel, rel);
  Manifest m = manifest_of(root / "a.tex");
  ASSERT_EQ(m.order.size(), 8u);
  // Each folder's files come in one run, whatever order the system lists entries in.
  for (std::string folder : {"b/", "b/c/", "d/", "f/"}) {
    // Collects the positions of all files below the folder, including deeper ones: "b/" matches
    // four files. If they sit at 2 to 5, then 5 - 2 + 1 = 4 equals their count; a foreign file in
    // between would make the span larger than the count.
    std::vector<size_t> at;
    for (size_t i = 0; i < m.order.size(); ++i)
      if (m.order[i].rfind(folder, 0) == 0) at.push_back(i);
    ASSERT_FALSE(at.empty()) << folder;
    EXPECT_EQ(at.back() - at.front() + 1, at.size()) << folder;
  }
}

TEST(SyncManifest, HashesAreOfTheContentReadAsText) {
  TempDir dir;
  fs::path root = dir / "p";
  write_file(root / "main.tex", "caf\xC3\xA9 \xE2\x82\xAC");
  write_file(root / "latin1.tex", "caf\xE9");
  write_file(root / "one.png", "\x89PNG\xFF\x01");
  write_file(root / "two.png", "\x89PNG\xFE\x01");
  write_file(root / "empty.png", "");
  Manifest m = manifest_of(root / "main.tex");
  EXPECT_EQ(m.by_path["main.tex"]["sha256"], state::sha16_hex("caf\xC3\xA9 \xE2\x82\xAC"));
  // The lone byte E9 is not valid UTF-8 and is replaced by U+FFFD, the bytes EF BF BD, before
  // hashing.
  EXPECT_EQ(m.by_path["latin1.tex"]["sha256"], state::sha16_hex("caf\xEF\xBF\xBD"));
  EXPECT_EQ(m.by_path["one.png"]["sha256"], state::sha16_hex("\xEF\xBF\xBDPNG\xEF\xBF\xBD\x01"));
  // Bytes that differ only inside invalid sequences hash alike.
  EXPECT_EQ(m.by_path["one.png"]["sha256"], m.by_path["two.png"]["sha256"]);
  EXPECT_EQ(m.by_path["empty.png"]["sha256"], state::sha16_hex(""));
  // The size counts the bytes on disk, not the longer text after replacement.
  EXPECT_EQ(m.by_path["one.png"]["size"], 6);

  if (::geteuid() != 0) {  // root reads files whatever their mode
    fs::path locked = write_file(root / "locked.png", "x");
    fs::permissions(locked, fs::perms::none);
    Manifest again = manifest_of(root / "main.tex");
    // A file that cannot be read stays in the manifest with the hash of empty content. Its size
    // still comes through as 1, so it differs from a truly empty file only there.
    EXPECT_EQ(again.by_path["locked.png"]["sha256"], state::sha16_hex(""));
    EXPECT_EQ(again.by_path["locked.png"]["size"], 1);
  }
}

TEST(SyncManifest, MainFileRules) {
  TempDir dir;
  // Without any .tex file there is no main file.
  write_file(dir / "figs/a.png", "a");
  write_file(dir / "figs/notes.md", "n");
  // The path names an image, not a PDF: any existing file will do to find the project.
  Manifest none = manifest_of(dir / "figs/a.png");
  EXPECT_TRUE(none.result["structuredContent"]["mainTex"].is_null());
  for (const auto& [rel, item] : none.by_path) EXPECT_EQ(item["isMain"], false) << rel;
  EXPECT_EQ(none.order.size(), 2u);

  // The PDF's own name picks the main file among several.
  write_file(dir / "two/main.tex", "\\documentclass{article}");
  write_file(dir / "two/thesis.tex", "\\documentclass{book}");
  write_file(dir / "two/thesis.pdf", "%PDF");
  // main.tex is a full document as well, so its usual name alone would make it a candidate; the
  // matching stem of thesis.pdf outweighs that.
  Manifest two = manifest_of(dir / "two/thesis.pdf");
  EXPECT_EQ(two.result["structuredContent"]["mainTex"], "thesis.tex");
  EXPECT_EQ(two.by_path["thesis.tex"]["isMain"], true);
  EXPECT_EQ(two.by_path["main.tex"]["isMain"], false);

  // A folder given as the path: its parent is the project.
  Manifest via_folder = manifest_of(dir / "two");
  EXPECT_EQ(via_folder.result["structuredContent"]["projectRoot"], state::path_key(dir.path()));
  EXPECT_TRUE(via_folder.by_path.count("two/main.tex"));
}

TEST(SyncManifest, APathThatIsNotThereIsRefused) {
  TempDir data, dir;
  auto st = make_state(data.path());
  // The null stands for leaving the argument out. A wrong type and a file that does not exist get
  // the same answer as an empty path.
  for (Json path : {Json(nullptr), Json(""), Json(3), Json((dir / "missing.pdf").string())}) {
    Json args = Json::object();
    if (!path.is_null()) args["path"] = path;
    EXPECT_EQ(call_tool(st, "list_project_sync_manifest", args), state::mcp_err("Invalid PDF path.")) << path.dump();
  }
}

/*
 * Checks how the app state prepares its data folder and how it reads and rewrites state.json
 * there. Each test works in temporary folders, writes the stored document it needs, calls
 * load_state or record_pdf, and compares the outcome with whole JSON values or list entries.
 * Recording a PDF reads the stored document, moves the file and its folder to the front of their
 * lists, and writes the result back. Broken input and failing writes must never surface as
 * exceptions.
 */
#include "core/app_state.hpp"

#include "core/documents.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
using state::Json;

namespace {

// Reads the file from disk, so the checks see what record_pdf really wrote and not a value held in
// memory.
Json state_doc(const TempDir& data) {
  return state::load_json_dict(data / "state.json");
}

}  // namespace

TEST(AppStateCreate, MakesTheDataFoldersAndStartsEmpty) {
  TempDir dir;
  auto data = dir / "a" / "data";
  auto st = make_state(data, dir.path());
  for (const char* sub : {"annotations", "snapshots", "writing_styles"})
    EXPECT_TRUE(fs::is_directory(data / sub)) << sub;
  // Creating the state makes folders only; state.json first appears with a recorded PDF.
  EXPECT_FALSE(fs::exists(data / "state.json"));
  EXPECT_EQ(st->initial_target.get(), dir.path());
  EXPECT_EQ(st->active_thread_id.get(), "");
  EXPECT_FALSE(st->current_pdf.get().has_value());
  EXPECT_TRUE(st->jobs.lock()->empty());
  state::AiJob style = st->style_job.get();
  EXPECT_EQ(style.thread_id, "__style_learn__");
  EXPECT_EQ(style.status, "idle");
  EXPECT_FALSE(style.id.has_value());
  EXPECT_EQ(st->ann_file(), data / "annotations.json");
  EXPECT_EQ(st->ann_img_dir(), data / "annotations");

  // A data folder that cannot be made is not an error.
  write_file(dir / "file", "x");
  // The parent is a regular file, so no folder can be created below it.
  EXPECT_NO_THROW(make_state(dir / "file" / "data"));
}

TEST(AppStateLoad, DefaultsOnlyAbsentKeys) {
  // A key that is present keeps its value, even null or one of the wrong type, and unknown keys
  // are carried along. A file that holds no JSON object gives exactly these defaults.
  const Json defaults{{"last_pdf", nullptr}, {"recent_pdfs", Json::array()}, {"search_roots", Json::array()}};
  struct Case {
    std::optional<std::string> file;
    Json loaded;
  } cases[] = {
      {std::nullopt, defaults},
      {"[1, 2]", defaults},
      {"not json", defaults},
      {"\xEF\xBB\xBF{}", defaults},
      {R"({"last_pdf": 7, "unknown": {"x": 1}})",
       Json{{"last_pdf", 7}, {"recent_pdfs", Json::array()}, {"search_roots", Json::array()}, {"unknown", {{"x", 1}}}}},
      {R"({"recent_pdfs": "text", "search_roots": null})",
       Json{{"last_pdf", nullptr}, {"recent_pdfs", "text"}, {"search_roots", nullptr}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.file) write_file(dir / "state.json", *c.file);
    EXPECT_EQ(make_state(dir.path())->load_state(), c.loaded) << c.file.value_or("(none)");
  }
}

TEST(RecordPdf, PutsTheKeyFirstAndKeepsOtherExistingEntries) {
  TempDir data, docs, other;
  auto a = write_file(docs / "a.pdf", "%PDF");
  auto b = write_file(docs / "b.pdf", "%PDF");
  auto gone = docs / "gone.pdf";
  // Recording b.pdf leaves [b, a]: the number 42, the missing gone.pdf and the second b are
  // dropped. Of the roots, docs moves to the front, other stays, and the folder that does not
  // exist goes.
  Json stored{{"recent_pdfs", Json::array({a.string(), b.string(), 42, gone.string(), b.string()})},
              {"search_roots", Json::array({other.path().string(), docs.path().string(), "/no/such/root"})},
              {"keep_me", Json{{"n", 1}}}};
  write_file(data / "state.json", state::dump_pretty(stored));
  auto st = make_state(data.path());

  fs::create_directory_symlink(docs.path(), other / "link");
  st->record_pdf(other / "link" / "b.pdf");  // recorded under its canonical key
  Json doc = state_doc(data);
  EXPECT_EQ(doc["last_pdf"], b.string());
  EXPECT_EQ(doc["recent_pdfs"], Json::array({b.string(), a.string()}));
  EXPECT_EQ(doc["search_roots"], Json::array({docs.path().string(), other.path().string()}));
  EXPECT_EQ(doc["keep_me"], (Json{{"n", 1}}));
}

TEST(RecordPdf, CutsTheListsAndComparesExactly) {
  TempDir data, root;
  auto st = make_state(data.path());
  std::vector<fs::path> pdfs;
  // 26 files spread over 11 folders, d0 to d10, put each list one entry over its cap of 25 and 10.
  for (int i = 0; i < 26; ++i)
    pdfs.push_back(write_file(root / ("d" + std::to_string(i % 11)) / ("p" + std::to_string(i) + ".pdf"), ""));
  for (const auto& p : pdfs) st->record_pdf(p);
  Json doc = state_doc(data);
  ASSERT_EQ(doc["recent_pdfs"].size(), 25u);
  EXPECT_EQ(doc["recent_pdfs"][0], pdfs[25].string());
  EXPECT_EQ(doc["recent_pdfs"][24], pdfs[1].string());  // p0, the oldest, is gone
  ASSERT_EQ(doc["search_roots"].size(), 10u);
  // 25 % 11 is 3. Folder d4 was last used by p15, earlier than any other folder (d5 follows with
  // p16), so it is the one cut.
  EXPECT_EQ(doc["search_roots"][0], (root / "d3").string());                       // p25 lives in d3
  for (const auto& r : doc["search_roots"]) EXPECT_NE(r, (root / "d4").string());  // least recently used folder

  // Entries that differ only in letter case are different files here, and both stay.
  auto lower = write_file(root / "docs" / "a.pdf", "");
  auto upper = write_file(root / "Docs" / "a.pdf", "");
  st->record_pdf(lower);
  st->record_pdf(upper);
  doc = state_doc(data);
  EXPECT_EQ(doc["recent_pdfs"][0], upper.string());
  EXPECT_EQ(doc["recent_pdfs"][1], lower.string());
}

TEST(RecordPdf, ReplacesBrokenStateAndToleratesAnUnwritableOne) {
  TempDir data, docs;
  auto pdf = write_file(docs / "x.pdf", "");
  write_file(data / "state.json", R"({"recent_pdfs": "text", "last_pdf": 3)");  // not JSON
  auto st = make_state(data.path());
  st->record_pdf(pdf);
  EXPECT_EQ(state_doc(data), (Json{{"last_pdf", pdf.string()},
                                   {"recent_pdfs", Json::array({pdf.string()})},
                                   {"search_roots", Json::array({docs.path().string()})}}));

  // This time the file parses, but its list is a string; it is taken as an empty list and
  // replaced.
  write_file(data / "state.json", R"({"recent_pdfs": "text"})");
  st->record_pdf(pdf);
  EXPECT_EQ(state_doc(data)["recent_pdfs"], Json::array({pdf.string()}));

  // A state file that cannot be written: nothing thrown, nothing reported.
  TempDir locked;
  // A folder standing at the file's path makes both reading and writing fail, whatever rights the
  // test runs with.
  fs::create_directory(locked / "state.json");
  EXPECT_NO_THROW(make_state(locked.path())->record_pdf(pdf));
}

/*
 * Exercises open_pdf, stat_pdf and read_pdf_chunk by calling them through call_tool and comparing
 * the JSON they return. Many tests also look at what a call leaves behind: the current PDF held in
 * the shared state, and the state document stored in the data folder. The two can differ, since
 * some opens change the one without the other. Tests that need earlier history write the stored
 * document first, then call the tool, then read both places back.
 */
#include "core/ids.hpp"
#include "files_test_util.hpp"

#include <gtest/gtest.h>

using namespace files_test;
using testing_support::call_tool;
using testing_support::make_state;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The folder for stored state is kept apart from the folder for documents, so state files never
// mix with the listed ones. data has to be declared before st, because members are initialised in
// declaration order and st is built from data.path().
struct OpenFixture : ::testing::Test {
  TempDir data, docs;
  state::SharedState st = make_state(data.path());
};

TEST_F(OpenFixture, OpensByPathRecordsItAndListsItsFolderFirst) {
  // other.pdf is never opened or recorded, so it can reach the list only because opening a b.pdf
  // makes its folder a search root.
  fs::path a = pdf_at(docs / "a b.pdf", 200);
  pdf_at(docs / "other.pdf", 100);
  // The file-address form is decoded.
  Json r = call_tool(st, "open_pdf", {{"path", "file://" + (docs.path() / "a%20b.pdf").string()}, {"page", 3}});
  ASSERT_FALSE(r.contains("isError")) << r.dump();
  EXPECT_EQ(r["content"][0]["text"], "Opened a b.pdf (" + std::to_string(fs::file_size(a)) + " bytes) in Tavrin.");
  const Json& sc = r["structuredContent"];
  EXPECT_EQ(sc["path"], key(a));
  EXPECT_EQ(sc["name"], "a b.pdf");
  EXPECT_EQ(sc["size"], fs::file_size(a));
  EXPECT_EQ(sc["mtime"], 200.0);
  EXPECT_EQ(sc["page"], 3);
  EXPECT_EQ(paths_of(sc["pdfs"]), (std::vector{key(a), key(docs / "other.pdf")}));
  EXPECT_EQ(sc["pdfs"][0]["label"], "a b.pdf");
  EXPECT_EQ(sc["annotations"], Json::array());
  EXPECT_TRUE(sc["editorPrefs"].is_object());
  EXPECT_EQ(st->current_pdf.get(), key(a));

  // Opening by path is stored in three places at once: the last PDF, the recent list and the front
  // of the search roots.
  Json doc = read_state(data.path());
  EXPECT_EQ(doc["last_pdf"], key(a));
  EXPECT_EQ(doc["recent_pdfs"], Json::array({key(a)}));
  EXPECT_EQ(doc["search_roots"][0], key(docs.path()));
}

// Only a positive integer that fits a signed 64-bit number is passed on as the page. Other values
// become null while the call still opens the file.
TEST_F(OpenFixture, PageArgumentForms) {
  fs::path a = pdf_at(docs / "a.pdf");
  // The two big values sit on either side of the limit: 2^63 is one more than INT64_MAX and gives
  // null, while INT64_MAX itself comes back unchanged.
  struct Case {
    Json page;
    Json expected;
  } cases[] = {{3, 3}, {0, nullptr}, {-2, nullptr}, {2.5, nullptr}, {"3", nullptr}, {nullptr, nullptr},
               {Json(std::uint64_t{1} << 63), nullptr}, {Json(INT64_MAX), INT64_MAX}};
  for (const auto& c : cases) {
    Json r = call_tool(st, "open_pdf", {{"path", a.string()}, {"page", c.page}});
    EXPECT_EQ(r["structuredContent"]["page"], c.expected) << c.page;
  }
}

// A missing file and a folder get the same not-found error, which also carries the PDF list. An
// existing file of another type gets only the error text.
TEST_F(OpenFixture, ErrorsForMissingFoldersAndOtherFiles) {
  pdf_at(docs / "known.pdf");
  write_state(data.path(), {{"recent_pdfs", {(docs / "known.pdf").string()}}});
  write_file(docs / "notes.txt", "x");
  // A marker that is no real path, so a failed call that sets the current PDF would show at the
  // end.
  st->current_pdf.set("untouched");

  for (fs::path missing : {docs / "gone.pdf", docs.path()}) {
    Json r = call_tool(st, "open_pdf", {{"path", missing.string()}});
    EXPECT_EQ(r["isError"], true);
    std::string text = "PDF file not found: " + state::path_text(state::canonical_path(missing));
    EXPECT_EQ(r["content"][0]["text"], text);
    EXPECT_EQ(r["structuredContent"]["error"], text);
    EXPECT_EQ(paths_of(r["structuredContent"]["pdfs"]), std::vector{key(docs / "known.pdf")});
  }
  Json r = call_tool(st, "open_pdf", {{"path", (docs / "notes.txt").string()}});
  EXPECT_EQ(r["structuredContent"], (Json{{"error", "Not a PDF file: " + key(docs / "notes.txt")}}));
  EXPECT_EQ(st->current_pdf.get(), "untouched");

  // The extension check ignores case, so .PDF opens like .pdf.
  write_file(docs / "Report.PDF", minimal_pdf(1));
  EXPECT_FALSE(call_tool(st, "open_pdf", {{"path", (docs / "Report.PDF").string()}}).contains("isError"));
}

// Three stages on one state: nothing to open, then a stored last PDF, then a stored last PDF whose
// file is gone.
TEST_F(OpenFixture, WithoutPathReopensLastElseNewestElseNothing) {
  st->current_pdf.set("before");
  Json r = call_tool(st, "open_pdf");
  EXPECT_EQ(r["content"][0]["text"], "Opened Tavrin. No PDF selected yet.");
  Json sc = r["structuredContent"];
  // The preferences are taken out so that the rest can be compared as a whole, which also catches
  // unexpected extra fields.
  sc.erase("editorPrefs");
  EXPECT_EQ(sc, (Json{{"path", nullptr}, {"name", nullptr}, {"size", 0}, {"mtime", 0}, {"page", nullptr},
                      {"pdfs", Json::array()}, {"annotations", Json::array()}}));
  EXPECT_EQ(st->current_pdf.get(), "before");

  fs::path older = pdf_at(docs / "older.pdf", 100), newer = pdf_at(docs / "newer.pdf", 200);
  fs::path last = docs / "last.txt";  // last_pdf needs no .pdf extension
  write_file(last, "x");
  // newer.pdf is put second among the recent files, so choosing it later shows that the time
  // decides (200 over 100) and not the stored order.
  write_state(data.path(), {{"last_pdf", last.string()}, {"recent_pdfs", {older.string(), newer.string()}}});
  EXPECT_EQ(call_tool(st, "open_pdf")["structuredContent"]["path"], key(last));

  fs::remove(last);
  // This copy still names the deleted last.txt as last_pdf. Finding it unchanged afterwards shows
  // that the fallback sets the current PDF in memory only.
  Json before = read_state(data.path());
  r = call_tool(st, "open_pdf");
  EXPECT_EQ(r["structuredContent"]["path"], key(newer));
  EXPECT_EQ(st->current_pdf.get(), key(newer));
  EXPECT_EQ(read_state(data.path()), before);  // not recorded
}

TEST_F(OpenFixture, CarriesThePdfsAnnotations) {
  fs::path a = pdf_at(docs / "a.pdf");
  call_tool(st, "save_annotation", {{"path", a.string()}, {"comment", "hi"}});
  Json r = call_tool(st, "open_pdf", {{"path", a.string()}});
  ASSERT_EQ(r["structuredContent"]["annotations"].size(), 1u);
  EXPECT_EQ(r["structuredContent"]["annotations"][0]["comment"], "hi");
}

TEST(StatPdf, ExistsOnlyForRegularFiles) {
  TempDir d;
  fs::path bin = write_file(d / "any.bin", "12345");
  // The half second checks that the time is reported with its fraction and not cut to whole
  // seconds.
  set_mtime(bin, 1234.5);
  Json r = call_tool(make_state(d / "data"), "stat_pdf", {{"path", bin.string()}});
  EXPECT_EQ(r["content"][0]["text"], "any.bin: 5 bytes");
  EXPECT_EQ(r["structuredContent"],
            (Json{{"exists", true}, {"path", key(bin)}, {"name", "any.bin"}, {"size", 5}, {"mtime", 1234.5}}));
  // A folder, a missing file and values that are not strings all get the same answer, with zero
  // size and time and without path or name.
  for (Json path : {Json(d.path().string()), Json((d / "nope.pdf").string()), Json(""), Json(5), Json(nullptr)}) {
    Json miss = call_tool(make_state(d / "data"), "stat_pdf", {{"path", path}});
    EXPECT_EQ(miss["content"][0]["text"], "File does not exist.");
    EXPECT_EQ(miss["structuredContent"], (Json{{"exists", false}, {"size", 0}, {"mtime", 0}})) << path;
  }
}

struct ChunkFixture : ::testing::Test {
  TempDir data, docs;
  state::SharedState st = make_state(data.path());

  // A null offset or length leaves the argument out of the call, so null in the tables below means
  // absent and not an explicit JSON null.
  Json chunk(const fs::path& file, Json offset, Json length) {
    Json args{{"path", file.string()}};
    if (!offset.is_null()) args["offset"] = offset;
    if (!length.is_null()) args["length"] = length;
    return call_tool(st, "read_pdf_chunk", args);
  }
};

TEST_F(ChunkFixture, OffsetAndLengthRules) {
  std::string bytes(2000000, '\0');
  // The pattern repeats only every 251 bytes, so data taken from a slightly wrong offset differs
  // from the expected slice.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  fs::path file = write_file(docs / "big.pdf", bytes);
  // A missing, negative or non-numeric length gives the default of 786432, and other lengths are
  // held between 1 and 1048576. A negative or fractional offset becomes 0. An offset past the end
  // is reported as given, with no bytes and done set. Reading 100 bytes from 1999990 gives the
  // last 10 and is done, as it reaches 2000000.
  struct Case {
    Json offset, length;
    std::uint64_t used_offset, read;
    bool done;
  } cases[] = {
      {nullptr, nullptr, 0, 786432, false},  {0, 0, 0, 1, false},
      {0, 5000000, 0, 1048576, false},       {0, -1, 0, 786432, false},
      {0, "10", 0, 786432, false},           {-5, 10, 0, 10, false},
      {1999990, 100, 1999990, 10, true},     {2000000, nullptr, 2000000, 0, true},
      {5000000, nullptr, 5000000, 0, true},  {1.5, 4, 0, 4, false},
  };
  for (const auto& c : cases) {
    Json r = chunk(file, c.offset, c.length);
    ASSERT_FALSE(r.contains("isError")) << r.dump();
    const Json& sc = r["structuredContent"];
    EXPECT_EQ(sc["offset"], c.used_offset) << c.offset << " " << c.length;
    EXPECT_EQ(sc["bytesRead"], c.read) << c.offset << " " << c.length;
    EXPECT_EQ(sc["done"], c.done) << c.offset << " " << c.length;
    EXPECT_EQ(sc["totalSize"], 2000000);
    // substr throws when its start lies past the end, so offset 5000000 is cut to 2000000 here and
    // yields an empty slice.
    size_t from = std::min<std::uint64_t>(c.used_offset, bytes.size());
    EXPECT_EQ(sc["data"], state::base64_encode(bytes.substr(from, c.read)));
    EXPECT_EQ(r["content"][0]["text"], "Read " + std::to_string(c.read) + " bytes from big.pdf.");
  }
}

TEST_F(ChunkFixture, DefaultChunksRejoinToTheFileAndRecordIt) {
  std::string bytes(2000000, 'x');
  for (size_t i = 0; i < bytes.size(); i += 997) bytes[i] = static_cast<char>(i % 256);
  fs::path file = write_file(docs / "notes.bin", bytes);  // any file, not only a PDF
  std::string joined;
  std::vector<std::uint64_t> sizes;
  // The next offset comes from bytesRead and not from the length asked for, as the last chunk is
  // shorter. Stopping at n == 0 keeps a reply that makes no progress from looping forever.
  for (std::uint64_t offset = 0;;) {
    Json sc = chunk(file, offset, nullptr)["structuredContent"];
    std::uint64_t n = sc["bytesRead"];
    sizes.push_back(n);
    joined += *state::base64_decode(sc["data"].get<std::string>());
    offset += n;
    if (sc["done"] == true || n == 0) break;
  }
  // Two full default chunks cover 1572864 bytes, which leaves 427136 of the 2000000.
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{786432, 786432, 427136}));
  // A plain comparison, since EXPECT_EQ would print both two-million-byte strings on failure.
  EXPECT_TRUE(joined == bytes);
  EXPECT_EQ(read_state(data.path())["last_pdf"], key(file));
}

TEST_F(ChunkFixture, StreamsALargeGeneratedPdf) {
  fs::path file = write_file(docs / "long.pdf", minimal_pdf(500));
  std::string joined;
  for (std::uint64_t offset = 0;;) {
    // 4096 is not a multiple of three, so a full chunk's base64 ends in padding. Each piece must
    // therefore be decoded by itself before joining.
    Json sc = chunk(file, offset, 4096)["structuredContent"];
    joined += *state::base64_decode(sc["data"].get<std::string>());
    offset += sc["bytesRead"].get<std::uint64_t>();
    if (sc["done"] == true) break;
  }
  EXPECT_TRUE(joined == testing_support::read_file(file));
}

TEST_F(ChunkFixture, MissingFileOrFolderIsNotFound) {
  for (Json path : {Json((docs / "nope.pdf").string()), Json(docs.path().string()), Json("  ")}) {
    Json r = call_tool(st, "read_pdf_chunk", {{"path", path}});
    EXPECT_EQ(r["isError"], true);
    EXPECT_EQ(r["structuredContent"], (Json{{"error", "PDF not found."}}));
  }
  // Failed reads record nothing, so the state file is never created.
  EXPECT_FALSE(fs::exists(data / "state.json"));
}

}  // namespace

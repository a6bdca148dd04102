/*
 * Drives the tools that save, list, mark, clear and delete comments on a PDF, calling them by name
 * on temporary folders. Comments are kept in annotations.json as one list per PDF, in order of
 * creation, and screenshots lie beside it as PNG files. The id made by a save ties these together:
 * it names the record in later calls and the screenshot on disk, so most tests save first and go
 * on with the returned id. Tests compare the tool's answer with the file, and a few call the
 * store's functions directly.
 */
#include "annotations/store.hpp"
#include "core/ids.hpp"
#include "files_test_util.hpp"

#include <gtest/gtest.h>

using namespace files_test;
using testing_support::call_tool;
using testing_support::make_state;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// A PNG signature followed by plain text. The 25 bytes leave a remainder of 1 when divided by 3,
// so their base64 form ends in two padding signs, which the screenshot test relies on.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "fake image bytes!";

// The store's folder and the folder of the PDFs are kept apart. The members build on each other in
// order, so the folders must come first.
struct AnnFixture : ::testing::Test {
  TempDir data, docs;
  state::SharedState st = make_state(data.path());
  fs::path pdf = docs / "paper.pdf";  // need not exist

  // Fills in the PDF path, expects success and returns just the new or changed record. Tests that
  // need the message or the whole list call the tool themselves.
  Json save(Json args) {
    args["path"] = pdf.string();
    Json r = call_tool(st, "save_annotation", args);
    EXPECT_FALSE(r.contains("isError")) << r.dump();
    return r["structuredContent"]["annotation"];
  }
  // Reads the file itself rather than asking a tool. A PDF with no entry gives null, which differs
  // from the empty list left after clearing.
  Json stored() { return state::load_json_dict(data / "annotations.json").value(key(pdf), Json()); }
  std::string data_url() { return "data:image/png;base64," + state::base64_encode(kPng); }
};

TEST_F(AnnFixture, CreatesARecordWithEveryKey) {
  Json rect{{"x", 0.1}, {"y", 0.2}, {"w", 0.3}, {"h", 0.4}};
  // Comment, kind and source file are trimmed, but the quote is kept with its blanks because it is
  // text taken from the document.
  Json r = call_tool(st, "save_annotation",
                     {{"path", pdf.string()}, {"page", 4}, {"comment", "  why?  "}, {"quote", "  as is "},
                      {"rect", rect}, {"kind", " Box "}, {"pageWidthPt", 612}, {"pageHeightPt", 792.5},
                      {"sourceFile", " main.tex "}, {"sourceLine", 12}});
  Json a = r["structuredContent"]["annotation"];
  EXPECT_EQ(r["content"][0]["text"], "Saved annotation " + a["id"].get<std::string>() + ".");
  std::string id = a["id"];
  // Compares with the length of a sample id: the prefix, ten digits of time and six more
  // characters.
  ASSERT_EQ(id.size(), std::string("ann_1718000000_3fa9c2").size()) << id;
  EXPECT_EQ(id.substr(0, 4), "ann_");
  // The digits are createdAt cut to whole seconds, so id and record must come from the same
  // reading of the clock.
  EXPECT_EQ(id.substr(4, 10), std::to_string(static_cast<long long>(a["createdAt"].get<double>())));
  // The id and the creation time are copied from the answer since they cannot be known beforehand.
  // The rest is compared as a whole, so an extra or missing key fails too; updatedAt and sentAt
  // are not there yet.
  Json expected{{"id", id},           {"path", key(pdf)},       {"page", 4},
                {"comment", "why?"},  {"quote", "  as is "},    {"rect", rect},
                {"rects", nullptr},   {"kind", "Box"},          {"pageWidthPt", 612.0},
                {"pageHeightPt", 792.5}, {"imagePath", nullptr}, {"includeScreenshot", false},
                {"sourceFile", "main.tex"}, {"sourceLine", 12}, {"status", "pending"},
                {"createdAt", a["createdAt"]}};
  EXPECT_EQ(a, expected);
  EXPECT_EQ(stored(), Json::array({expected}));
  EXPECT_EQ(r["structuredContent"]["annotations"], Json::array({expected}));
}

TEST_F(AnnFixture, ArgumentDefaults) {
  // A page below 1, with a fraction or given as text becomes 1, and a source line of that sort
  // becomes 0. A blank kind depends on the rectangles: Selection when there are some, Region when
  // the list is empty.
  struct Case {
    Json args;
    const char* field;
    Json expected;
  } cases[] = {
      {{{"page", 0}}, "page", 1},          {{{"page", -3}}, "page", 1},
      {{{"page", 2.5}}, "page", 1},        {{{"page", "4"}}, "page", 1},
      {{{"sourceLine", -1}}, "sourceLine", 0}, {{{"sourceLine", 7.5}}, "sourceLine", 0},
      {{{"kind", "   "}, {"rects", {{{"x", 0}}}}}, "kind", "Selection"},
      {{{"rects", Json::array()}}, "rects", nullptr},
      {{{"rects", Json::array()}}, "kind", "Region"},
      {{{"comment", 5}}, "comment", ""},    {{{"pageWidthPt", "612"}}, "pageWidthPt", nullptr},
      {Json::object(), "rect", nullptr},
  };
  // The rows add to one list, but each looks just at the record it saved.
  for (const auto& c : cases) EXPECT_EQ(save(c.args)[c.field], c.expected) << c.args << " " << c.field;
}

TEST_F(AnnFixture, ScreenshotFollowsTheThreeStatesAndCanonicalBase64) {
  std::string b64 = state::base64_encode(kPng);
  std::string unpadded = b64;
  while (unpadded.back() == '=') unpadded.pop_back();
  // Without padding to strip, the case below would repeat the valid one and prove nothing.
  ASSERT_NE(unpadded, b64) << "fixture must need padding";
  // "written" is about the file, "flag" about includeScreenshot in the record. They part when true
  // is given without an image: the flag is set and no file appears. When nothing is given, the
  // flag follows whether an image could be decoded. "yes" is not a boolean and counts as not
  // given.
  struct Case {
    Json include;  // null: not given
    Json url;
    bool written;
    bool flag;
  } cases[] = {
      {nullptr, data_url(), true, true},  {false, data_url(), false, false}, {true, nullptr, false, true},
      {nullptr, "data:image/png;base64," + unpadded, false, false},
      {nullptr, b64, true, true},  // no comma: decoded whole
      {nullptr, "data:x,  " + b64 + "\n", true, true},
      {"yes", data_url(), true, true},
  };
  for (const auto& c : cases) {
    Json args = Json::object();
    // A null in the table leaves the argument out instead of sending null.
    if (!c.include.is_null()) args["includeScreenshot"] = c.include;
    if (!c.url.is_null()) args["imageDataUrl"] = c.url;
    Json a = save(args);
    EXPECT_EQ(a["includeScreenshot"], c.flag) << args;
    // The file name is the record's id, so it can be worked out even when no image was stored.
    fs::path png = data / "annotations" / (a["id"].get<std::string>() + ".png");
    if (c.written) {
      EXPECT_EQ(a["imagePath"], key(png)) << args;
      EXPECT_EQ(testing_support::read_file(png), kPng);
    } else {
      EXPECT_EQ(a["imagePath"], nullptr) << args;
      EXPECT_FALSE(fs::exists(png));
    }
  }
}

// On an update the comment, the screenshot flag and the source position can change. Page and image
// stay as they were created, whatever is passed.
TEST_F(AnnFixture, UpdateChangesOnlyItsFields) {
  Json a = save({{"comment", "first"}, {"page", 2}, {"imageDataUrl", data_url()}, {"sourceFile", "a.tex"},
                 {"sourceLine", 3}});
  // The second record is there to show that an update leaves the order of the list alone.
  Json b = save({{"comment", "second"}});
  std::string png = a["imagePath"];
  std::string id = a["id"];

  // The image text here is valid base64, so it would replace the screenshot if updates took
  // images. The blank source file makes the source line of 40 be ignored as well.
  Json r = call_tool(st, "save_annotation",
                     {{"path", pdf.string()}, {"id", id}, {"comment", " new "}, {"page", 9},
                      {"imageDataUrl", "data:,AAAA"}, {"includeScreenshot", false}, {"sourceFile", "   "},
                      {"sourceLine", 40}});
  EXPECT_EQ(r["content"][0]["text"], "Saved annotation " + id + ".");
  Json u = r["structuredContent"]["annotation"];
  EXPECT_EQ(u["comment"], "new");
  EXPECT_EQ(u["includeScreenshot"], false);
  EXPECT_EQ(u["page"], 2);
  EXPECT_EQ(u["sourceFile"], "a.tex");
  EXPECT_EQ(u["sourceLine"], 3);
  EXPECT_EQ(u["imagePath"], png);
  EXPECT_TRUE(u["updatedAt"].is_number());
  // The path alone would not show an overwritten file, so the bytes are compared too.
  EXPECT_EQ(testing_support::read_file(png), kPng);
  EXPECT_EQ(paths_of(stored(), "id"), (std::vector<std::string>{id, b["id"]}));  // keeps its place

  // File and line change as a pair: a new file without a line sets the line to 0 instead of
  // keeping 3, which belonged to a.tex.
  r = call_tool(st, "save_annotation", {{"path", pdf.string()}, {"id", id}, {"sourceFile", "b.tex"}});
  u = r["structuredContent"]["annotation"];
  EXPECT_EQ(u["comment"], "");  // a missing comment empties it
  EXPECT_EQ(u["sourceFile"], "b.tex");
  EXPECT_EQ(u["sourceLine"], 0);
  // Not given this time, so the value from the previous update stays.
  EXPECT_EQ(u["includeScreenshot"], false);

  // An id of no comment of this PDF creates a fresh one.
  Json fresh = save({{"id", "ann_1_ffffff"}, {"comment", "x"}});
  // The unknown id is not taken over; the record gets a newly made one.
  EXPECT_NE(fresh["id"], "ann_1_ffffff");
  EXPECT_EQ(stored().size(), 3u);
}

TEST_F(AnnFixture, MissingPathFailsAndWritesNothing) {
  // list_annotations is left out because it answers a missing path without an error. Marking can
  // fall back to the last PDF, but none is remembered here.
  for (const char* tool : {"save_annotation", "clear_annotations", "delete_annotation", "mark_annotations_sent"}) {
    for (Json path : {Json(nullptr), Json("  "), Json(3)}) {
      Json args = path.is_null() ? Json::object() : Json{{"path", path}};
      Json r = call_tool(st, tool, args);
      EXPECT_EQ(r["isError"], true) << tool;
      EXPECT_EQ(r["structuredContent"], (Json{{"error", "Invalid PDF path."}})) << tool;
    }
  }
  // A refused call must not even create an empty store.
  EXPECT_FALSE(fs::exists(data / "annotations.json"));
}

TEST_F(AnnFixture, ListingTextsAndPendingFilter) {
  std::vector<std::string> ids;
  // The comments are numbered 0 to 4, and the ids are collected in that same order.
  for (int i = 0; i < 5; ++i) ids.push_back(save({{"comment", std::to_string(i)}})["id"]);
  call_tool(st, "mark_annotations_sent", {{"path", pdf.string()}, {"ids", {ids[1], ids[2], ids[4]}}});

  Json r = call_tool(st, "list_annotations", {{"path", pdf.string()}, {"onlyPending", true}});
  // Three of five are sent, which leaves the first and the fourth. The total counts the whole
  // list, not the filtered one.
  EXPECT_EQ(r["content"][0]["text"], "Annotations for `" + key(pdf) + "` (2 shown, 5 total).");
  EXPECT_EQ(paths_of(r["structuredContent"]["annotations"], "id"), (std::vector{ids[0], ids[3]}));
  EXPECT_EQ(r["structuredContent"]["path"], key(pdf));
  // Text is not taken for true, so the filter stays off and the sent ones are listed too.
  r = call_tool(st, "list_annotations", {{"path", pdf.string()}, {"onlyPending", "yes"}});
  EXPECT_EQ(r["structuredContent"]["annotations"].size(), 5u);

  call_tool(st, "mark_annotations_sent", {{"path", pdf.string()}});
  r = call_tool(st, "list_annotations", {{"path", pdf.string()}, {"onlyPending", true}});
  // With nothing to show, the message has the bare file name; with results it has the full key.
  EXPECT_EQ(r["content"][0]["text"], "No pending annotations for paper.pdf.");
  r = call_tool(st, "list_annotations", {{"path", (docs / "other.pdf").string()}});
  EXPECT_EQ(r["content"][0]["text"], "No annotations for other.pdf.");
}

TEST_F(AnnFixture, ListAndMarkFallBackToTheLastPdf) {
  Json r = call_tool(st, "list_annotations");
  // Without a PDF, listing answers an empty list and no error, while marking fails, as the end of
  // this test shows.
  EXPECT_EQ(r["content"][0]["text"], "No PDF path specified or previously opened.");
  EXPECT_EQ(r["structuredContent"], (Json{{"annotations", Json::array()}}));

  pdf_at(pdf);
  save({{"comment", "c"}});
  // From here the PDF is known through the saved state, and the calls below give no path.
  write_state(data.path(), {{"last_pdf", pdf.string()}});
  EXPECT_EQ(call_tool(st, "list_annotations")["structuredContent"]["annotations"].size(), 1u);
  EXPECT_EQ(call_tool(st, "mark_annotations_sent")["structuredContent"]["annotations"][0]["status"], "sent");

  // The remembered path counts just while the file exists, so after this both tools act as if no
  // PDF had been opened.
  fs::remove(pdf);
  EXPECT_EQ(call_tool(st, "list_annotations")["content"][0]["text"], "No PDF path specified or previously opened.");
  EXPECT_EQ(call_tool(st, "mark_annotations_sent")["isError"], true);
}

TEST_F(AnnFixture, MarkingTakesOnlyStringIdsAndRemarks) {
  std::string a = save({})["id"], b = save({})["id"];
  // The number among the ids is skipped, and the valid id beside it still takes effect.
  Json r = call_tool(st, "mark_annotations_sent", {{"path", pdf.string()}, {"ids", {a, 17}}});
  EXPECT_EQ(r["content"][0]["text"], "Marked annotations as sent.");
  Json list = r["structuredContent"]["annotations"];
  EXPECT_EQ(list[0]["status"], "sent");
  EXPECT_TRUE(list[0]["sentAt"].is_number());
  EXPECT_EQ(list[1]["status"], "pending");
  // The time of sending is added by marking and is missing, not null, before that.
  EXPECT_FALSE(list[1].contains("sentAt"));

  // ids with no string in them mark everything, also what was sent already.
  list = call_tool(st, "mark_annotations_sent", {{"path", pdf.string()}, {"ids", {1, 2}}})["structuredContent"]
             ["annotations"];
  EXPECT_EQ(list[0]["status"], "sent");
  EXPECT_EQ(list[1]["status"], "sent");
  EXPECT_EQ(stored(), list);

  // The job's function marks by id and answers the whole list.
  std::string c = save({})["id"];
  Json after = annotations::mark_annotations_sent_vec(*st, pdf, {c});
  EXPECT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2]["status"], "sent");
}

TEST_F(AnnFixture, ClearAndDeleteRemoveRecordsWithTheirScreenshots) {
  // Both records get an image so that the removal of one file can be told from the removal of
  // both.
  Json sent = save({{"imageDataUrl", data_url()}});
  Json pending = save({{"imageDataUrl", data_url()}});
  call_tool(st, "mark_annotations_sent", {{"path", pdf.string()}, {"ids", {sent["id"]}}});

  Json r = call_tool(st, "clear_annotations", {{"path", pdf.string()}, {"onlySent", true}});
  EXPECT_EQ(r["content"][0]["text"], "Cleared annotations.");
  EXPECT_EQ(paths_of(r["structuredContent"]["annotations"], "id"), std::vector<std::string>{pending["id"]});
  // The screenshot goes together with its record, and the one still pending keeps its own.
  EXPECT_FALSE(fs::exists(sent["imagePath"].get<std::string>()));
  EXPECT_TRUE(fs::exists(pending["imagePath"].get<std::string>()));

  // An unknown id is no error: the message is the same and the list stays whole.
  r = call_tool(st, "delete_annotation", {{"path", pdf.string()}, {"id", "ann_unknown"}});
  EXPECT_EQ(r["content"][0]["text"], "Deleted annotation.");
  EXPECT_EQ(r["structuredContent"]["annotations"].size(), 1u);
  r = call_tool(st, "delete_annotation", {{"path", pdf.string()}, {"id", pending["id"]}});
  EXPECT_EQ(r["structuredContent"]["annotations"], Json::array());
  EXPECT_FALSE(fs::exists(pending["imagePath"].get<std::string>()));
  // Deleting the last comment leaves the PDF's key in place with an empty list.
  EXPECT_EQ(stored(), Json::array());

  // A PDF without comments gets an empty list under its key.
  fs::path other = docs / "other.pdf";
  call_tool(st, "clear_annotations", {{"path", other.string()}});
  EXPECT_EQ(state::load_json_dict(data / "annotations.json")[key(other)], Json::array());
}

TEST_F(AnnFixture, StoredImagePathOutsideTheScreenshotFolderIsNeverDeleted) {
  // These two files stand for data that merely happens to be named in a record. They must outlive
  // the removal of those records.
  fs::path victim = write_file(docs / "precious.txt", "keep me");
  fs::path sibling = write_file(data / "state-like.json", "{}");
  // Three paths that must not be deleted: one in another folder, one that begins in the screenshot
  // folder but leaves it through "..", and the screenshot folder itself.
  Json doc{{key(pdf),
            {{{"id", "a"}, {"imagePath", victim.string()}},
             {{"id", "b"}, {"imagePath", (data / "annotations" / ".." / "state-like.json").string()}},
             {{"id", ""}, {"imagePath", (data / "annotations").string()}},
             "not an object"}}};
  // The call returns an error value, so false means that the write succeeded.
  ASSERT_FALSE(state::save_json_atomic(data / "annotations.json", doc));
  // A record with no id and a non-object element both match the empty id.
  Json r = call_tool(st, "delete_annotation", {{"path", pdf.string()}, {"id", 5}});
  EXPECT_EQ(paths_of(r["structuredContent"]["annotations"], "id"), (std::vector<std::string>{"a", "b"}));
  // The records go although their files do not; a refused path does not hold up the clearing.
  r = call_tool(st, "clear_annotations", {{"path", pdf.string()}});
  EXPECT_EQ(r["structuredContent"]["annotations"], Json::array());
  EXPECT_EQ(testing_support::read_file(victim), "keep me");
  EXPECT_TRUE(fs::exists(sibling));
  EXPECT_TRUE(fs::is_directory(data / "annotations"));
}

TEST_F(AnnFixture, UnreadableDocumentReadsAsEmpty) {
  write_file(data / "annotations.json", "[1, 2");
  EXPECT_EQ(call_tool(st, "list_annotations", {{"path", pdf.string()}})["structuredContent"]["annotations"],
            Json::array());
  // Saving works on top of the damaged text and starts a new list.
  save({{"comment", "x"}});
  EXPECT_EQ(stored().size(), 1u);
}

}  // namespace

// The store is kept parsed between reads; a change of the file from outside, even one that
// keeps its size and modification time, is what the next read and the next write start from.
TEST_F(AnnFixture, AChangeFromOutsideIsWhatTheNextReadAndWriteSee) {
  save({{"page", 1}, {"comment", "one"}});
  // This read comes first so that a parsed copy exists before the file is changed.
  ASSERT_EQ(annotations::list_annotations_vec(*st, pdf).size(), 1u);
  fs::path file = data / "annotations.json";
  auto when = fs::last_write_time(file);
  std::string bytes = testing_support::read_file(file);
  // Both words have the same length, and the old modification time is put back below. Neither size
  // nor time can then reveal the change.
  bytes.replace(bytes.find("\"one\""), 5, "\"two\"");
  write_file(file, bytes);
  fs::last_write_time(file, when);
  Json listed = annotations::list_annotations_vec(*st, pdf);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["comment"], "two");
  save({{"page", 2}, {"comment", "three"}});
  ASSERT_EQ(stored().size(), 2u);
  // Had the save started from the copy in memory, the first comment would be "one" again.
  EXPECT_EQ(stored()[0]["comment"], "two");
}

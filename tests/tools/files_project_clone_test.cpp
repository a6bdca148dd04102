// init_collab_project_folder with real TeX, and the placeholder PDF it falls back to.
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/tool_result.hpp"
#include "files/placeholder_pdf.hpp"
#include "latex/agent_claim.hpp"
#include "latex/snapshots.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// A 1 x 1 PNG.
const char* kPngB64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// The document needs both kinds of delivered file: it inputs a section from one subfolder and
// draws an image from another. It therefore builds without errors only if the texts and the
// decoded assets were written at their relative paths before TeX ran.
const char* kMain =
    "\\documentclass{article}\n"
    "\\usepackage{graphicx}\n"
    "\\begin{document}\n"
    "Cloned words.\n"
    "\\input{sections/intro}\n"
    "\\includegraphics[width=1cm]{fig/dot.png}\n"
    "\\end{document}\n";

// Runs pdftotext with "-" as the output file, so the text comes back on stdout. A failed run is
// recorded as a test failure, but the function still returns whatever was captured, so callers
// searching the text may report a second failure from the same cause.
std::string pdf_text(const fs::path& pdf) {
  platform::ProcessSpec spec;
  spec.program = "pdftotext";
  spec.args = {"-layout", pdf.string(), "-"};
  spec.timeout = std::chrono::seconds(30);
  auto r = platform::run_process(spec);
  EXPECT_TRUE(r.success()) << r.spawn_error << r.err;
  return r.out;
}

// Collects folder entries as well as files, relative to the given folder. A missing folder gives
// an empty set, because the iterator would throw on it. The iterator does not follow directory
// symlinks by default, so a link shows up as a single name with nothing below it.
std::set<std::string> names_below(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.insert(e.path().lexically_relative(folder));
  return names;
}

// The application's own data and the cloned projects get separate temporary folders, so listings
// of a project never contain state files. Members are initialised in the order declared: data must
// stay ahead of st, whose initialiser uses its path.
struct Clone {
  TempDir data, dir;
  state::SharedState st = make_state(data.path());
  Json call(Json args) { return call_tool(st, "init_collab_project_folder", args); }
};

}  // namespace

// Pins the file byte for byte, since the xref table holds absolute offsets. The header line takes
// 9 bytes, so object 1 starts at 9; that object takes 49 more, so object 2 starts at 58. Rewording
// any object shifts the later entries and the startxref value.
TEST(PlaceholderPdf, TheFixedBytes) {
  const std::string expected =
      "%PDF-1.4\n"
      "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
      "/Contents 5 0 R >> endobj\n"
      "4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
      "5 0 obj << /Length 113 >> stream\n"
      "BT /F1 16 Tf 54 730 Td (Self Test) Tj 0 -24 Td /F1 11 Tf (Edit .tex files in Code pane and click Compile.) Tj ET\n"
      "endstream endobj\n"
      "xref\n"
      "0 6\n"
      "0000000000 65535 f \n"
      "0000000009 00000 n \n"
      "0000000058 00000 n \n"
      "0000000115 00000 n \n"
      "0000000241 00000 n \n"
      "0000000311 00000 n \n"
      "trailer << /Size 6 /Root 1 0 R >>\n"
      "startxref\n"
      "474\n"
      "%%EOF\n";
  EXPECT_EQ(files::placeholder_pdf_bytes("Self Test"), expected);
  // Checks the literal above rather than the function, so a slip made while editing the expected
  // text is told apart from a change in the output.
  EXPECT_EQ(expected.size(), 657u);
}

// The three numbers in each case grow with the shown title, one byte per character: length is 104
// plus the title, xref 465 plus it, size 648 plus it. For "Self Test", 9 characters, that gives
// 113, 474 and 657. Parentheses, backslashes, control characters and non-ASCII bytes are dropped,
// and the rest is cut at 64. A title left blank falls back to the default, while outer spaces
// around real text stay.
TEST(PlaceholderPdf, TitlesAreFilteredAndTheOffsetsFollow) {
  const std::string cjk = "\xE5\x85\x8B\xE9\x9A\x86";
  struct Case {
    std::string title;
    std::string shown;
    size_t length, xref, size;
  } cases[] = {
      {"", "Cloned LaTeX Project", 124, 485, 668},
      {"   ", "Cloned LaTeX Project", 124, 485, 668},
      {"()\\" + cjk, "Cloned LaTeX Project", 124, 485, 668},
      {"Self Test", "Self Test", 113, 474, 657},
      {std::string(100, 'x'), std::string(64, 'x'), 168, 529, 712},
      {"a(b)c\\d " + cjk + "e\tf\x7f", "abcd ef", 111, 472, 655},
      {"Cloned Project: " + cjk, "Cloned Project: ", 120, 481, 664},
      {"  padded  ", "  padded  ", 114, 475, 658},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files::placeholder_title(c.title), c.shown) << c.title;
    std::string pdf = files::placeholder_pdf_bytes(c.title);
    EXPECT_EQ(pdf.size(), c.size) << c.title;
    EXPECT_NE(pdf.find("/Length " + std::to_string(c.length) + " >>"), std::string::npos) << c.title;
    // The leading newline in the search keeps it from matching the tail of "startxref"; adding 1
    // then steps over it to the offset of the table itself. If nothing is found, npos + 1 wraps to
    // 0, which equals no expected offset, so the check still fails.
    EXPECT_EQ(pdf.find("\nxref\n") + 1, c.xref) << c.title;
    EXPECT_NE(pdf.find("startxref\n" + std::to_string(c.xref) + "\n%%EOF\n"), std::string::npos) << c.title;
    // Each line must end in a single newline byte, or the offsets and the stream length would no
    // longer fit.
    EXPECT_EQ(pdf.find('\r'), std::string::npos);
  }
}

TEST(PlaceholderPdf, AReaderShowsTheTitleAndTheInstruction) {
  TempDir dir;
  fs::path pdf = dir / "deep/er/p.pdf";
  // A false result means success; otherwise the result carries the error text, as the last check
  // here shows. Neither "deep" nor "deep/er" exists yet, so the call has to create the parent
  // folders too.
  ASSERT_FALSE(files::write_minimal_placeholder_pdf(pdf, "Shown (Title)"));
  std::string text = pdf_text(pdf);
  // The parentheses are gone because they delimit a string in PDF syntax and the title filter
  // removes them.
  EXPECT_NE(text.find("Shown Title"), std::string::npos) << text;
  EXPECT_NE(text.find("Edit .tex files in Code pane and click Compile."), std::string::npos) << text;
  // Replaces what was there; a file where a folder must be fails with the system's text.
  ASSERT_FALSE(files::write_minimal_placeholder_pdf(pdf, "Again"));
  EXPECT_EQ(read_file(pdf), files::placeholder_pdf_bytes("Again"));
  write_file(dir / "blocker", "x");
  EXPECT_EQ(files::write_minimal_placeholder_pdf(dir / "blocker/p.pdf", "t"), "Not a directory");
}

TEST(ProjectClone, RealTexBuildsTheClonedProject) {
  Clone c;
  fs::path folder = c.dir / "new/clone";
  // The main file is passed with blanks around it, and the checks on the reply expect it trimmed
  // to "main.tex".
  Json r = c.call({{"folderPath", folder.string()},
                   {"mainTex", " main.tex "},
                   {"textFiles", {{"main.tex", kMain}, {"sections/intro.tex", "From the intro."}}},
                   {"binaryAssets", Json::array({{{"relPath", "fig/dot.png"}, {"dataB64", kPngB64}}})}});
  ASSERT_EQ(r.size(), 1u) << r.dump();  // the bare form: structuredContent alone
  const Json& s = r["structuredContent"];
  EXPECT_EQ(s["compiledNative"], true) << s.dump();
  EXPECT_EQ(s["folderPath"], state::path_key(folder));
  EXPECT_EQ(s["mainTex"], "main.tex");
  EXPECT_EQ(s["path"], state::path_key(folder / "main.pdf"));
  EXPECT_EQ(s["name"], "main.pdf");
  // The reported size must be that of the finished file on disk, so it has to be taken after the
  // compile.
  EXPECT_EQ(s["size"], fs::file_size(folder / "main.pdf"));
  EXPECT_TRUE(s["annotations"].is_array());
  EXPECT_TRUE(s["editorPrefs"].is_object());

  EXPECT_EQ(read_file(folder / "sections/intro.tex"), "From the intro.");
  EXPECT_EQ(*state::base64_decode(kPngB64), read_file(folder / "fig/dot.png"));
  // Finding words from both files in the PDF shows that the section was really pulled in, which
  // the compiledNative flag alone would not.
  std::string text = pdf_text(folder / "main.pdf");
  EXPECT_NE(text.find("Cloned words."), std::string::npos) << text;
  EXPECT_NE(text.find("From the intro."), std::string::npos) << text;
  // Opened as any PDF is.
  EXPECT_EQ(c.st->current_pdf.get(), state::path_key(folder / "main.pdf"));
  // The opened PDF is also saved in the state file, not just held in memory.
  EXPECT_EQ(state::load_json_dict(c.data / "state.json")["last_pdf"], state::path_key(folder / "main.pdf"));
}

TEST(ProjectClone, AMainFileInASubfolderGivesItsPdfInTheFolder) {
  Clone c;
  fs::path folder = c.dir / "clone";
  Json r = c.call({{"folderPath", "file://" + folder.string()},
                   {"mainTex", "chapters\\paper.tex"},
                   {"textFiles", {{"chapters/paper.tex", "\\documentclass{article}\\begin{document}Paper\\end{document}"}}}});
  const Json& s = r["structuredContent"];
  EXPECT_EQ(s["compiledNative"], true) << s.dump();
  EXPECT_EQ(s["mainTex"], "chapters\\paper.tex");
  EXPECT_EQ(s["path"], state::path_key(folder / "paper.pdf"));
  EXPECT_NE(pdf_text(folder / "paper.pdf").find("Paper"), std::string::npos);
  // The PDF must not also be left beside its source; the reply's path in the project folder is the
  // only place for it.
  EXPECT_FALSE(fs::exists(folder / "chapters/paper.pdf"));
}

TEST(ProjectClone, WithoutItsMainFileThePlaceholderIsOpened) {
  Clone c;
  fs::path folder = c.dir / "Shared Thesis";
  // A blank mainTex counts as main.tex. The room delivers only notes.tex, so there is nothing to
  // compile, and the placeholder is written under the name the compiled PDF would have had. Its
  // title is built from the folder's name.
  Json r = c.call({{"folderPath", folder.string()}, {"mainTex", "  "}, {"textFiles", {{"notes.tex", "notes"}}}});
  const Json& s = r["structuredContent"];
  EXPECT_EQ(s["compiledNative"], false);
  EXPECT_EQ(s["mainTex"], "main.tex");
  EXPECT_EQ(s["path"], state::path_key(folder / "main.pdf"));
  EXPECT_EQ(read_file(folder / "main.pdf"), files::placeholder_pdf_bytes("Cloned Project: Shared Thesis"));
  EXPECT_EQ(names_below(folder), (std::set<std::string>{"main.pdf", "notes.tex"}));  // nothing compiled

  // A main file without a last component gives main.pdf; one without an extension, name.pdf.
  struct Case {
    const char* main;
    const char* pdf;
  } names[] = {{"notes", "notes.pdf"}, {"chapters/", "main.pdf"}, {"a/..", "main.pdf"}, {"Thesis.TEX", "Thesis.pdf"}};
  for (const auto& n : names) {
    // The cases share one folder, so from the second one on it already holds the PDF of the case
    // before; without confirmReplace those calls would be refused. No texts are delivered, so each
    // case ends in a placeholder and only its name matters.
    Json again = c.call({{"folderPath", (c.dir / "names").string()}, {"mainTex", n.main}, {"confirmReplace", true}});
    EXPECT_EQ(again["structuredContent"]["path"], state::path_key(c.dir / "names" / n.pdf)) << n.main;
  }
}

// The title filter drops every byte of the folder's name, but the prefix "Cloned Project: "
// remains. As that is not blank, the default title does not step in, and the prefix keeps its
// trailing space.
TEST(ProjectClone, AFolderNamedOnlyInCjkGivesTheBareTitlePrefix) {
  Clone c;
  fs::path folder = c.dir / "\xE8\xAE\xBA\xE6\x96\x87";
  c.call({{"folderPath", folder.string()}});
  EXPECT_EQ(read_file(folder / "main.pdf"), files::placeholder_pdf_bytes("Cloned Project: "));
  EXPECT_NE(pdf_text(folder / "main.pdf").find("Cloned Project:"), std::string::npos);
}

// The undefined macro is an error TeX can carry on from, so a PDF appears although the compile did
// not succeed. compiledNative therefore reports a compile without errors, not the mere presence of
// a PDF. mainTex is left out, which means main.tex.
TEST(ProjectClone, ACompileWithErrorsIsNotNative) {
  Clone c;
  fs::path folder = c.dir / "broken";
  Json r = c.call({{"folderPath", folder.string()},
                   {"textFiles", {{"main.tex", "\\documentclass{article}\\begin{document}Text \\undefinedmacro\\end{document}"}}}});
  EXPECT_EQ(r["structuredContent"]["compiledNative"], false);
  // TeX still made a PDF, which is opened instead of the placeholder.
  EXPECT_NE(read_file(folder / "main.pdf"), files::placeholder_pdf_bytes("Cloned Project: broken"));
  EXPECT_NE(pdf_text(folder / "main.pdf").find("Text"), std::string::npos);
}

// A folder that already holds files may be the author's project: the clone asks first and
// writes nothing, and once confirmed keeps every text it replaces in a snapshot.
TEST(ProjectClone, AFolderThatHoldsFilesIsClonedIntoOnlyWhenConfirmed) {
  // Each seeded file stands for one case: keep.txt is not delivered at all, replace.tex gets new
  // text, dup.tex arrives both as a text and as an asset, same.tex arrives with equal content, and
  // fig.png is a binary that changes.
  Clone c;
  fs::path folder = c.dir / "existing";
  write_file(folder / "keep.txt", "mine");
  write_file(folder / "replace.tex", "old text");
  write_file(folder / "dup.tex", "old dup");
  write_file(folder / "same.tex", "unchanged");
  write_file(folder / "fig.png", "old pixels");
  auto before = names_below(folder);
  Json assets = Json::array({{{"relPath", "main.pdf"}, {"dataB64", state::base64_encode("%PDF delivered")}},
                             {{"relPath", "dup.tex"}, {"dataB64", state::base64_encode("asset bytes")}},
                             {{"relPath", "fig.png"}, {"dataB64", state::base64_encode("new pixels")}}});
  Json args{{"folderPath", folder.string()},
            {"textFiles", {{"replace.tex", "new"}, {"dup.tex", "text"}, {"same.tex", "unchanged"}}},
            {"binaryAssets", assets}};

  // Unconfirmed (or confirmed with anything but true): refused, nothing written or opened.
  for (Json confirm : {Json(), Json(false), Json("true"), Json(1)}) {
    // A null in the list stands for leaving the argument out; the others are sent as they are. The
    // string "true" and the number 1 must not count as consent.
    Json asked = args;
    if (!confirm.is_null()) asked["confirmReplace"] = confirm;
    Json r = c.call(asked);
    EXPECT_EQ(r["isError"], true) << r.dump();
    const Json& s = r["structuredContent"];
    EXPECT_EQ(s["needsConfirmation"], true);
    EXPECT_EQ(s["error"], "The folder is not empty: confirm to clone into it.");
    EXPECT_EQ(s["folderPath"], state::path_key(folder));
    // Only delivered files whose present content would change are named. same.tex is equal,
    // keep.txt is not delivered and main.pdf does not exist yet, so three remain; dup.tex counts
    // once although it is delivered twice.
    EXPECT_EQ(s["replacedFiles"], Json::array({"dup.tex", "fig.png", "replace.tex"}));
    EXPECT_EQ(s["replacedCount"], 3);
  }
  EXPECT_EQ(names_below(folder), before);
  EXPECT_EQ(read_file(folder / "replace.tex"), "old text");
  EXPECT_FALSE(c.st->current_pdf.get().has_value());
  // Snapshots are filed under the project's PDF path, which need not exist yet. The empty last
  // argument leaves the list unfiltered; a relative path there narrows it to one file.
  EXPECT_TRUE(latex::list_snapshots(*c.st, folder / "main.pdf", "").empty());

  args["confirmReplace"] = true;
  Json r = c.call(args);
  // None of the delivered files is main.tex, so no compile takes place and the delivered main.pdf
  // is what gets opened.
  EXPECT_EQ(r["structuredContent"]["compiledNative"], false) << r.dump();
  EXPECT_EQ(read_file(folder / "keep.txt"), "mine");
  EXPECT_EQ(read_file(folder / "replace.tex"), "new");
  EXPECT_EQ(read_file(folder / "dup.tex"), "asset bytes");  // assets come after texts
  EXPECT_EQ(read_file(folder / "fig.png"), "new pixels");
  // The delivered PDF is not replaced by the placeholder when nothing compiles.
  EXPECT_EQ(read_file(folder / "main.pdf"), "%PDF delivered");

  // Each replaced text once, with what it held before the clone; an unchanged one needs none.
  std::map<std::string, std::string> kept;
  for (const Json& snap : latex::list_snapshots(*c.st, folder / "main.pdf", "")) {
    EXPECT_EQ(snap["reason"], "before_clone");
    EXPECT_EQ(snap["author"], "collab");
    // dup.tex is written twice in one clone, first from the texts and then from the assets. A
    // second snapshot would hold the room's "text" instead of the author's words, so each path may
    // appear only once.
    EXPECT_FALSE(kept.count(snap["relPath"])) << snap.dump();
    kept[snap["relPath"]] = read_file(c.data / "snapshots" / (snap["id"].get<std::string>() + ".txt"));
  }
  // fig.png was replaced as well but has no entry: snapshots are kept for texts, not for images.
  EXPECT_EQ(kept, (std::map<std::string, std::string>{{"dup.tex", "old dup"}, {"replace.tex", "old text"}}));
  // The history dialog finds them under the opened PDF.
  Json listed = call_tool(c.st, "list_tex_snapshots", {{"path", (folder / "main.pdf").string()}});
  EXPECT_EQ(listed["structuredContent"]["snapshots"].size(), 2u) << listed.dump();
}

// A confirmed clone that replaces more texts than the store keeps snapshots per PDF still
// keeps every one of them.
TEST(ProjectClone, EveryReplacedTextIsKeptPastTheSnapshotCap) {
  Clone c;
  fs::path folder = c.dir / "big";
  Json texts = Json::object();
  // Adding 100 gives every name the same width, ch100.tex to ch189.tex, and each file gets its own
  // content, so a snapshot stored under the wrong name would be noticed.
  for (int i = 0; i < 90; ++i) {
    std::string name = "ch" + std::to_string(100 + i) + ".tex";
    write_file(folder / name, "author " + std::to_string(i));
    texts[name] = "room";
  }
  // The main file named here is not delivered, so no TeX run is needed. It still decides the PDF
  // name, none.pdf, under which the snapshots are looked up below.
  Json r = c.call({{"folderPath", folder.string()}, {"textFiles", texts}, {"confirmReplace", true}, {"mainTex", "none.tex"}});
  EXPECT_FALSE(r["structuredContent"].contains("notWritten")) << r.dump();
  for (int i = 0; i < 90; ++i) {
    std::string name = "ch" + std::to_string(100 + i) + ".tex";
    EXPECT_EQ(read_file(folder / name), "room");
    Json kept = latex::list_snapshots(*c.st, folder / "none.pdf", name);
    // This must stop the test on failure, because the next line reads kept[0].
    ASSERT_EQ(kept.size(), 1u) << name;
    EXPECT_EQ(read_file(c.data / "snapshots" / (kept[0]["id"].get<std::string>() + ".txt")), "author " + std::to_string(i));
  }
}

// A file that is there but cannot be read holds text no snapshot could keep: the clone
// leaves it and says so, and writes the rest.
TEST(ProjectClone, AFileThatCannotBeReadIsLeftAsItIs) {
  Clone c;
  fs::path folder = c.dir / "locked";
  write_file(folder / "main.tex", "the author's text");
  write_file(folder / "other.tex", "old");
  // The callback hands its verdict back as a number, 0 for a pass, and the helper returns it; the
  // check on result turns it into a test failure. The reply is printed inside the callback because
  // it does not leave that scope.
  int result = with_unreadable_file(folder / "main.tex", {c.data.path(), c.dir.path()}, [&] {
    Json r = c.call({{"folderPath", folder.string()},
                     {"textFiles", {{"main.tex", "room"}, {"other.tex", "room"}}},
                     {"confirmReplace", true},
                     {"mainTex", "none.tex"}});
    const Json& refused = r["structuredContent"]["notWritten"];
    // Exactly one refusal is expected, so other.tex must not be listed: one unreadable file does
    // not stop the others from being written.
    bool ok = refused.size() == 1 && refused[0]["relPath"] == "main.tex" &&
              refused[0]["reason"].get<std::string>().find("main.tex cannot be read") != std::string::npos;
    if (!ok) std::cerr << r.dump() << "\n";
    return ok ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(folder / "main.tex"), "the author's text");
  EXPECT_EQ(read_file(folder / "other.tex"), "room");
}

// While an AI agent works in the folder its changes are compared with what the folder held
// before: a clone written in between would be taken for the agent's. It is refused.
TEST(ProjectClone, NotBesideAnAgentAtWork) {
  Clone c;
  fs::path folder = c.dir / "busy";
  write_file(folder / "main.tex", "author");
  // Confirmation is already given, so a refusal can only come from the agent's claim, which
  // confirmReplace does not override.
  Json args{{"folderPath", folder.string()}, {"textFiles", {{"main.tex", "room"}, {"new.tex", "x"}}}, {"confirmReplace", true}};
  {
    // The claim lives as long as this inner block. Leaving the block gives the folder free again,
    // and the same arguments then go through, which is why the second call must stay outside it.
    auto claim = latex::AgentFolderClaim::claim(folder);
    ASSERT_TRUE(claim);
    Json r = c.call(args);
    // Comparing the whole reply also rules out a confirmation question being added to it.
    EXPECT_EQ(r, state::mcp_err("An AI agent is working in this folder. Wait until it has finished, then clone again."));
    EXPECT_EQ(read_file(folder / "main.tex"), "author");
    EXPECT_FALSE(fs::exists(folder / "new.tex"));
  }
  Json r = c.call(args);
  EXPECT_FALSE(r.contains("isError")) << r.dump();
  EXPECT_EQ(read_file(folder / "main.tex"), "room");
}

// An empty folder that already exists is no one's project: no question.
TEST(ProjectClone, AnEmptyExistingFolderNeedsNoConfirmation) {
  Clone c;
  fs::path folder = c.dir / "empty";
  fs::create_directories(folder);
  // confirmReplace is left out on purpose; an existing folder alone must not trigger the question.
  Json r = c.call({{"folderPath", folder.string()}, {"textFiles", {{"notes.tex", "x"}}}});
  EXPECT_FALSE(r.contains("isError")) << r.dump();
  EXPECT_EQ(read_file(folder / "notes.tex"), "x");
}

TEST(ProjectClone, FailuresBeforeAnythingIsWritten) {
  Clone c;
  // A missing, blank or non-string folderPath gets the same error, and so do arguments that are
  // not an object at all.
  for (Json args : {Json::object(), Json{{"folderPath", "   "}}, Json{{"folderPath", 5}}, Json(nullptr)})
    EXPECT_EQ(c.call(args), state::mcp_err("Missing folderPath")) << args.dump();
  write_file(c.dir / "file", "x");
  // A regular file stands where a parent folder would be needed, so creating the project folder
  // fails and the system's message is passed on.
  EXPECT_EQ(c.call({{"folderPath", (c.dir / "file/below").string()}, {"textFiles", {{"main.tex", "x"}}}}),
            state::mcp_err("Not a directory"));
  EXPECT_FALSE(c.st->current_pdf.get().has_value());
}

// What a room could hand the clone, and what must come of it.
TEST(ProjectClone, HostileNamesAndMainFiles) {
  Clone c;
  fs::path folder = c.dir / "clone";
  fs::path outside = c.dir / "outside";
  // This is a complete document, so if a main file outside the folder were accepted, the compile
  // would succeed and show up in the checks on the reply and the PDF.
  write_file(outside / "main.tex", "\\documentclass{article}\\begin{document}Outside\\end{document}");
  fs::create_directories(folder);
  // A path through this link has no ".." in it and looks as if it stays inside the folder, so
  // checking the spelling alone would not notice where it leads.
  fs::create_directory_symlink(outside, folder / "link");

  // Of these, only the last two are written. The others climb out, use a hidden folder, pass
  // through the link, lack a text extension or are not strings. "/abs.tex" loses its leading slash
  // and lands in the project folder.
  Json texts = {{"../escape.tex", "x"},
                {"sub/../../escape2.tex", "x"},
                {".hidden/x.tex", "x"},
                {"sub/.git/config.tex", "x"},
                {"link/planted.tex", "x"},
                {"picture.png", "text for a picture"},
                {"script.sh", "x"},
                {"number.tex", 5},
                {"null.tex", nullptr},
                {"/abs.tex", "lands inside"},
                {"-dash.tex", "kept"}};
  // Only good.png is accepted: "eA==" decodes to the single byte "x". The same data without its
  // padding is refused, as are entries with a missing or wrongly typed field and the one that is
  // no object.
  Json assets = Json::array({
      {{"relPath", "../escape.png"}, {"dataB64", "eA=="}},
      {{"relPath", ".git/hook.png"}, {"dataB64", "eA=="}},
      {{"relPath", "link/planted.png"}, {"dataB64", "eA=="}},
      {{"relPath", "bad.png"}, {"dataB64", "not base64"}},
      {{"relPath", "unpadded.png"}, {"dataB64", "eA"}},
      {{"relPath", 3}, {"dataB64", "eA=="}},
      {{"relPath", "nodata.png"}},
      "not an object",
      {{"relPath", "good.png"}, {"dataB64", "eA=="}},
  });
  // Three routes to the same outside document: climbing with "..", an absolute path, and the link.
  // Each must end in the placeholder.
  const std::string mains[] = {"../outside/main.tex", (outside / "main.tex").string(), "link/main.tex"};
  for (const std::string& main : mains) {
    // The folder holds the link from the start and more files after the first round, so the calls
    // have to be confirmed.
    Json r = c.call({{"folderPath", folder.string()},
                     {"confirmReplace", true},
                     {"mainTex", main},
                     {"textFiles", texts},
                     {"binaryAssets", assets}});
    EXPECT_EQ(r["structuredContent"]["compiledNative"], false) << main;
    EXPECT_EQ(r["structuredContent"]["path"], state::path_key(folder / "main.pdf")) << main;
    EXPECT_EQ(read_file(folder / "main.pdf"), files::placeholder_pdf_bytes("Cloned Project: clone")) << main;
  }
  // "link" is listed without main.tex below it because the walk does not enter links. No "sub" or
  // ".hidden" folder appears either, so refused entries leave no empty folders behind.
  EXPECT_EQ(names_below(folder), (std::set<std::string>{"-dash.tex", "abs.tex", "good.png", "link", "main.pdf"}));
  EXPECT_EQ(read_file(folder / "abs.tex"), "lands inside");
  EXPECT_EQ(read_file(folder / "good.png"), "x");
  // Nothing outside was written or compiled.
  EXPECT_EQ(names_below(outside), std::set<std::string>{"main.tex"});
  EXPECT_FALSE(fs::exists(c.dir / "escape.tex"));
  EXPECT_FALSE(fs::exists(c.dir / "escape.png"));
  EXPECT_FALSE(fs::exists(c.dir / "escape2.tex"));
}

TEST(ProjectClone, TheCompileRunsNoShellCommandAndWritesNothingOutside) {
  Clone c;
  fs::path folder = c.dir / "clone";
  // \immediate makes TeX act at once; otherwise the writes would wait until a page is shipped out.
  // \write18 is the stream TeX uses to run shell commands. Both targets are relative, so with TeX
  // running in the project folder the files would appear exactly where the checks look.
  const char* main =
      "\\documentclass{article}\n"
      "\\begin{document}\n"
      "Safe.\n"
      "\\immediate\\write18{touch shell-ran}\n"
      "\\newwrite\\out\n"
      "\\immediate\\openout\\out=../written-outside.txt\n"
      "\\immediate\\write\\out{x}\n"
      "\\immediate\\closeout\\out\n"
      "\\end{document}\n";
  c.call({{"folderPath", folder.string()}, {"textFiles", {{"main.tex", main}}}});
  EXPECT_FALSE(fs::exists(folder / "shell-ran"));
  EXPECT_FALSE(fs::exists(c.dir / "written-outside.txt"));
  // Only the PDF's presence is asked for, since a refused \openout may count as a TeX error and
  // the outcome of the compile is not the point here.
  EXPECT_TRUE(fs::exists(folder / "main.pdf"));
}

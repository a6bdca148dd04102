// Scenarios 1 to 6: the test document, a comment on it, a rewrite of its source with a
// snapshot, the per-project conversations, an unknown tool and the SyncTeX text fallback.
#include "core/paths.hpp"
#include "files/placeholder_pdf.hpp"
#include "selftest/checks.hpp"
#include "selftest/run.hpp"

namespace selftest {
namespace {

// One opaque black pixel (8-bit grey with alpha), 68 bytes as PNG. Never decoded: the
// comment asks for no screenshot.
constexpr const char* kPixelDataUrl =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNg+A8AAQIBANEay48AAAAASUVORK5CYII=";

// `write_tex_scenario` puts this text into the project and `synctex_fallback_scenario` later looks
// for its third line, so the two must change together and run in that order.
constexpr const char* kUpdatedSource = "\\documentclass{article}\n\\begin{document}\nUpdated $y^2$.\n\\end{document}\n";

}  // namespace

void open_pdf_scenario(Run& run) {
  Json r = run.tool("open_pdf", {{"path", run.pdf_key}});
  // An answer without a name reads as null here, so a refused open fails with the given message
  // instead of a comparison text.
  check_eq(at(r, {"structuredContent", "name"}), "test_doc.pdf", "", "open_pdf failed");
}

void annotation_scenario(Run& run) {
  // Two rectangles, so that the length check below notices if one is dropped or the two are
  // merged.
  Json rects = Json::array({{{"x", 0.42}, {"y", 0.2}, {"w", 0.5}, {"h", 0.02}},
                            {{"x", 0.1}, {"y", 0.23}, {"w", 0.25}, {"h", 0.02}}});
  Json r = run.tool("save_annotation", {{"path", run.pdf_key},
                                        {"page", 1},
                                        {"comment", "check eq"},
                                        {"quote", "x^2"},
                                        {"rects", rects},
                                        {"kind", "Selection"},
                                        {"includeScreenshot", false},
                                        {"sourceFile", "test_doc.tex"},
                                        {"sourceLine", 3},
                                        {"imageDataUrl", kPixelDataUrl}});
  const Json& ann = at(r, {"structuredContent", "annotation"});
  check_eq(at(ann, {"page"}), 1, "", "save_annotation failed");
  check_eq(at(ann, {"includeScreenshot"}), false, "annotation.includeScreenshot");
  // An image was sent along with includeScreenshot false, so a null path shows that none was
  // attached. A missing key reads as null too and passes as well.
  check_eq(at(ann, {"imagePath"}), nullptr, "annotation.imagePath");
  check_eq(at(ann, {"kind"}), "Selection", "annotation.kind");
  const Json& stored_rects = require_array(at(ann, {"rects"}), "annotation.rects");
  // `size()` gives an unsigned number and the literal a signed one; the exact comparison still
  // takes them as equal integers.
  check_eq(stored_rects.size(), 2, "annotation.rects length");
  check_eq(at(ann, {"sourceFile"}), "test_doc.tex", "annotation.sourceFile");
  check_eq(at(ann, {"sourceLine"}), 3, "annotation.sourceLine");

  Json listed = run.tool("list_annotations", {{"path", run.pdf_key}});
  const Json& all = require_array(at(listed, {"structuredContent", "annotations"}), "list_annotations annotations");
  // Exactly one holds because the project is new for this run and no earlier scenario comments on
  // this document. Saving another annotation before this point would break the count.
  check_eq(all.size(), 1, "list_annotations annotations length");
}

void write_tex_scenario(Run& run) {
  Json r = run.tool("write_tex_file", {{"path", run.pdf_key}, {"relPath", "test_doc.tex"}, {"content", kUpdatedSource}});
  check_eq(at(r, {"structuredContent", "saved"}), true, "", "write_tex_file failed");
  Json snaps = run.tool("list_tex_snapshots", {{"path", run.pdf_key}});
  const Json& list = require_array(at(snaps, {"structuredContent", "snapshots"}), "list_tex_snapshots snapshots");
  // The file already exists when it is rewritten. Only the presence of a snapshot is required, not
  // its number or content.
  check(!list.empty(), "list_tex_snapshots snapshots: expected at least one, got " + render(list));
}

void chat_threads_scenario(Run& run) {
  Json created = run.tool("create_ai_chat_thread", {{"path", run.pdf_key}, {"title", "Theorem Check"}});
  // The id becomes a file name below and is compared with the other project's threads at the end,
  // so it must be a string.
  const std::string thread_id =
      require_string(at(created, {"structuredContent", "threadId"}), "create_ai_chat_thread threadId");
  // Looks at the disk rather than at the tool's answer, which ties the folder layout
  // .tavrin/chats/threads/<id>.json to this test.
  check(state::is_file(run.project / ".tavrin" / ".gitignore"), "missing .gitignore in project");
  check(state::is_file(run.project / ".tavrin" / "chats" / "threads" / (thread_id + ".json")),
        "thread json missing in project dir");

  Json noted = run.tool("add_ai_reply_note", {{"path", run.pdf_key},
                                              {"threadId", thread_id},
                                              {"msgId", "m1"},
                                              {"quote", "q"},
                                              {"comment", "c"}});
  const Json& notes = require_array(at(noted, {"structuredContent", "replyNotes"}), "add_ai_reply_note replyNotes");
  check_eq(notes.size(), 1, "add_ai_reply_note replyNotes length");

  fs::path proj_b = run.root / "proj_b";
  std::error_code ec;
  fs::create_directories(proj_b, ec);
  // The second project lies under the run's root, so it goes with the clean-up. A folder that
  // could not be made shows up here as a failed write.
  auto err = files::write_minimal_placeholder_pdf(proj_b / "other.pdf", "Project B");
  // The message is built even when the check passes, so `value_or` is needed: there is no error
  // text to dereference then.
  check(!err, "write_minimal_placeholder_pdf proj_b/other.pdf: " + err.value_or(""));

  Json other = run.tool("get_ai_chat_history", {{"path", state::path_key(proj_b / "other.pdf")}});
  const Json& threads = require_array(at(other, {"structuredContent", "threads"}), "proj_b get_ai_chat_history threads");
  bool leaked = false;
  // An empty list leaves `leaked` false, so this passes both for no threads and for threads with
  // other ids.
  for (const Json& t : threads) leaked = leaked || json_equal_exact(at(t, {"id"}), thread_id);
  check(!leaked, "proj_b must not see proj_a thread");
  // Asking for the history is the only tool call made for this project, so that read alone must
  // leave an index behind.
  check(state::is_file(proj_b / ".tavrin" / "chats" / "index.json"), "proj_b index missing");

  // With neither a path nor a workspace there is no project to read from. The answer must say so
  // and still carry `threads` as an empty array, since null or a missing key fails
  // `require_array`.
  Json none = run.tool("get_ai_chat_history", {{"path", ""}, {"workspaceRoot", ""}});
  check_eq(at(none, {"structuredContent", "noProject"}), true, "blank-path get_ai_chat_history noProject");
  const Json& empty =
      require_array(at(none, {"structuredContent", "threads"}), "blank-path get_ai_chat_history threads");
  check(empty.empty(), "blank-path get_ai_chat_history threads: expected [], got " + render(empty));
}

void unknown_tool_scenario(Run& run) {
  Json r = run.tool("nonexistent_tool", Json::object());
  // The dispatcher has to answer with an error result; an exception thrown out of it would end the
  // whole run as an unexpected error.
  check_eq(at(r, {"isError"}), true, "", "unknown tool should return isError");
}

void synctex_fallback_scenario(Run& run) {
  // The hint is the third line of `kUpdatedSource` without its final full stop, so the text search
  // can succeed only after `write_tex_scenario` has rewritten the file.
  Json r = run.tool("synctex_inverse",
                    {{"path", run.pdf_key}, {"page", 1}, {"x", 100.0}, {"y", 100.0}, {"hintText", "Updated $y^2$"}});
  check_eq(at(r, {"structuredContent", "found"}), true, "synctex_inverse found");
  check_eq(at(r, {"structuredContent", "relPath"}), "test_doc.tex", "synctex_inverse relPath");
  check_eq(at(r, {"structuredContent", "fallback"}), "text", "synctex_inverse fallback");
}

}  // namespace selftest

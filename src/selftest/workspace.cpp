// Scenarios 7 and 8: the workspace folder and last PDF remembered across a restart, and
// the command line's start-up target filter.
#include "app/startup.hpp"
#include "core/paths.hpp"
#include "files/initial_payload.hpp"
#include "files/placeholder_pdf.hpp"
#include "platform/dialogs.hpp"
#include "selftest/checks.hpp"
#include "selftest/run.hpp"

namespace selftest {
namespace {

// Another state on the same data folder: it knows only what the others wrote to disk.
state::SharedState restart(Run& run) {
  // The earlier states stay open while this one is made, so nothing here relies on a shutdown: a
  // value has to be on disk by the time the tool call that set it returns.
  auto st = state::AppState::create(run.data_dir, std::nullopt, platform::no_dialogs());
  run.restarts.push_back(st);
  return st;
}

// A missing or wrongly typed list counts as 0, so the caller's size check fails with the payload
// in its message.
size_t array_size_or_zero(const Json& v) { return v.is_array() ? v.size() : 0; }

}  // namespace

void reopen_workspace_scenario(Run& run) {
  // The second PDF of the project, next to test_doc.pdf, which is why the payload must list at
  // least 2; more are accepted.
  fs::path notes = run.project / "notes.pdf";
  auto err = files::write_minimal_placeholder_pdf(notes, "Notes PDF");
  check(!err, "write_minimal_placeholder_pdf notes.pdf: " + err.value_or(""));
  const std::string project_key = state::path_key(run.project);
  const std::string notes_key = state::path_key(notes);

  Json opened = run.tool("open_local_folder", {{"folderPath", project_key}});
  check_eq(at(opened, {"structuredContent", "folderPath"}), project_key, "",
           "open_local_folder failed: " + render(opened));
  check_eq(at(run.st->load_state(), {"last_workspace_folder"}), project_key, "", "last_workspace_folder not persisted");
  (void)run.tool("open_pdf", {{"path", notes_key}});

  auto second = restart(run);
  Json init_payload = files::build_initial_payload(*second);
  check_eq(at(init_payload, {"workspaceFolder", "path"}), project_key, "",
           "reopen missing workspaceFolder: " + render(init_payload));
  // The PDF was opened after the folder, so both values are expected back together.
  check_eq(at(init_payload, {"path"}), notes_key, "", "reopen should restore last_pdf inside workspace folder");
  std::optional<std::string> folder = second->workspace_folder.get();
  // An unset folder becomes a JSON null, which fails the comparison with a message instead of
  // dereferencing an empty optional.
  Json second_folder = folder ? Json(*folder) : Json();
  check_eq(second_folder, project_key, "second state's workspace folder");
  size_t pdfs = array_size_or_zero(at(init_payload, {"pdfs"}));
  check(pdfs >= 2, "reopen payload pdfs: expected at least 2, got " + render(at(init_payload, {"pdfs"})));

  // This folder gets no PDF, while the PDF opened last, notes.pdf, lies in the other project. The
  // third state must therefore answer a null path and one TeX file, not the old PDF.
  fs::path tex_only = run.root / "proj_tex_only";
  write_fixture(tex_only / "draft.tex", "\\documentclass{article}\n\\begin{document}\nDraft\n\\end{document}\n");
  const std::string tex_only_key = state::path_key(tex_only);
  (void)run.tool_on(second, "open_local_folder", {{"folderPath", tex_only_key}});

  auto third = restart(run);
  Json tex_payload = files::build_initial_payload(*third);
  check_eq(at(tex_payload, {"workspaceFolder", "path"}), tex_only_key, "tex-only payload workspaceFolder.path");
  const Json& tex_files = require_array(at(tex_payload, {"workspaceFolder", "texFiles"}),
                                        "tex-only payload workspaceFolder.texFiles");
  check_eq(tex_files.size(), 1, "tex-only payload workspaceFolder.texFiles length");
  check_eq(at(tex_payload, {"path"}), nullptr, "", "tex-only workspace should not leak PDF from previous folder");
}

void initial_target_scenario(Run& run) {
  // The file is really written, so the refusal has to come from what it is and not from its
  // absence.
  fs::path vbs = run.root / "dummy.vbs";
  write_fixture(vbs, "' dummy vbs");
  struct Case {
    fs::path path;
    bool valid;
  };
  for (const Case& c : {Case{run.project, true}, Case{run.test_pdf, true}, Case{run.test_tex, true}, Case{vbs, false}})
    check(app::is_valid_initial_target(c.path.string()) == c.valid,
          "is_valid_initial_target(" + c.path.string() + "): expected " + (c.valid ? "true" : "false"));
}

}  // namespace selftest

#include "latex/text_files.hpp"

#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/tool_result.hpp"
#include "latex/agent_claim.hpp"
#include "latex/others_writes.hpp"
#include "latex/project.hpp"
#include "latex/project_symbols.hpp"
#include "latex/snapshots.hpp"
#include "latex/tool_args.hpp"
#include "latex/write_lock.hpp"

#include <optional>
#include <system_error>

namespace latex {

using state::Json;

namespace {

constexpr double kHostSnapshotInterval = 45;

}  // namespace

Json handle_read_tex_file(state::AppState&, const Json& args) {
  auto pdf = project_pdf_arg(args);
  if (!pdf) return state::mcp_err(kInvalidPdfPath);
  std::string rel = text_arg(args, "relPath");
  if (rel.empty()) {
    LatexProject project = resolve_latex_project(*pdf);
    auto main_rel = project.main_tex ? rel_posix(state::canonical_path(project.root), *project.main_tex)
                                     : state::Result<std::string>::fail("");
    if (!main_rel) return state::mcp_err("No .tex file found in project.");
    rel = *main_rel;
  }
  auto file = resolve_project_file(*pdf, rel, false);
  if (!file) return state::mcp_err(file.error());
  auto text = state::read_text_file(file->abs);
  if (!text) return state::mcp_err(text.error());
  std::error_code ec;
  auto size = fs::file_size(file->abs, ec);
  if (ec) return state::mcp_err(ec.message());

  Json result = {{"relPath", file->rel},
                 {"content", *text},
                 {"mtime", state::mtime_f64(file->abs)},
                 {"size", size},
                 {"hash", state::sha16_hex(*text)}};
  const Json* symbols = state::json_get(args, "includeSymbols");
  if (!(symbols && symbols->is_boolean() && !symbols->get<bool>())) {
    ProjectSymbols found = collect_project_symbols(file->root);
    result["projectLabels"] = found.labels;
    result["bibKeys"] = found.bib_keys;
  }
  std::string message = "Read " + file->rel + " (" + std::to_string(size) + " bytes).";
  return state::mcp_ok(message, std::move(result));
}

Json handle_write_tex_file(state::AppState& st, const Json& args) {
  auto pdf = project_pdf_arg(args);
  if (!pdf) return state::mcp_err(kInvalidPdfPath);
  const Json* content_arg = state::json_get(args, "content");
  if (!content_arg || !content_arg->is_string()) return state::mcp_err("Missing string content.");
  const std::string content = content_arg->get<std::string>();
  bool create_new = state::json_bool(args, "createNew").value_or(false);
  auto file = resolve_project_file(*pdf, text_arg(args, "relPath"), create_new);
  if (!file) return state::mcp_err(file.error());

  // The check, the snapshot and the write as one step: nothing written in between (an AI
  // turn's edit, a room's write) is replaced unseen.
  std::optional<ProjectWriteLock> writing(std::in_place);
  // The raw bytes count, so a file that is not UTF-8 is never replaced unseen and its
  // snapshot restores it exactly; one that cannot be read is not replaced at all.
  auto current = read_current_text(*file);
  if (!current) return state::mcp_err(current.error());
  if (*current) {
    std::string current_hash = state::sha16_hex(**current);
    std::string base_hash = text_arg(args, "baseHash");
    bool force = state::json_bool(args, "force").value_or(false);
    if (!base_hash.empty() && base_hash != current_hash && !force) {
      return state::mcp_err("File changed on disk since last read.",
                            Json{{"conflict", true}, {"currentHash", current_hash}, {"relPath", file->rel}});
    }
    std::string author = text_arg(args, "author", "host");
    if (author == "host") {
      save_snapshot(st, *pdf, file->rel, **current, "before_edit", author, kHostSnapshotInterval);
    } else {
      // Anyone but the author (a guest, a room) replaces the author's text: kept first, or
      // not written. The guest's rule of no interval holds for them all.
      if (auto err = keep_text(st, *pdf, *file, **current, "before_edit", author)) return state::mcp_err(*err);
    }
  }
  if (auto err = write_project_text(*file, content)) return state::mcp_err(*err);
  note_others_write(file->abs, *current, content);
  writing.reset();

  std::error_code ec;
  auto size = fs::file_size(file->abs, ec);
  if (ec) return state::mcp_err(ec.message());
  Json result = {{"saved", true},
                 {"relPath", file->rel},
                 {"mtime", state::mtime_f64(file->abs)},
                 {"size", size},
                 {"hash", state::sha16_hex(content)}};
  std::string message = "Saved " + file->rel + " (" + std::to_string(size) + " bytes).";
  return state::mcp_ok(message, std::move(result));
}

}  // namespace latex

// Compiles a proposed text in a private copy of the project, never touching the project.
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/tool_result.hpp"
#include "latex/compile.hpp"
#include "latex/compile_runner.hpp"
#include "latex/project.hpp"
#include "latex/project_walk.hpp"
#include "latex/tool_args.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace latex {

using state::Json;

namespace {

// Created atomically and private to this user (mkdtemp's rule, with the hex name the
// sandbox is known by); nothing when no fresh folder could be made.
std::optional<fs::path> make_sandbox_folder() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path candidate = tmp / ("twv_sbx_" + state::uuid_hex_prefix(8));
    if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

void copy_project(const fs::path& root, const fs::path& into) {
  walk_project(root, [&](const WalkEntry& e) {
    if (!e.is_regular_file()) return;
    fs::path target = into / fs::path(std::string(e.rel));
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    fs::copy_file(e.path, target, fs::copy_options::overwrite_existing, ec);
  });
}

}  // namespace

Json handle_test_compile_proposal(state::AppState&, const Json& args) {
  auto pdf = project_pdf_arg(args);
  if (!pdf) return state::mcp_err(kInvalidPdfPath, CompileResult::failure(std::string(kInvalidPdfPath)).to_json());
  LatexProject project = resolve_latex_project(*pdf);
  if (!project.main_tex) {
    return state::mcp_ok("No main .tex file found.", CompileResult::failure("No main .tex file found.").to_json());
  }
  auto file = resolve_project_file(*pdf, text_arg(args, "relPath"), true);
  if (!file) return state::mcp_err("Invalid relPath.");
  // The copy waits for a compile of the project itself, so it never takes in half-written outputs.
  RunningCompile running(file->root);

  auto sandbox = make_sandbox_folder();
  if (!sandbox) {
    return state::mcp_ok("Sandbox check ok=false",
                         CompileResult::failure("Could not create a private sandbox folder.").to_json());
  }
  copy_project(file->root, *sandbox);
  fs::path target = *sandbox / file->rel;
  (void)state::write_text_atomic(target, text_arg(args, "content"));

  auto main_rel = rel_posix(file->root, *project.main_tex);
  CompileResult result = compile_project_latex(*sandbox / pdf->filename(), text_arg(args, "engine", "auto"),
                                               main_rel ? *main_rel : std::string("main.tex"));
  std::error_code ec;
  fs::remove_all(*sandbox, ec);
  return state::mcp_ok(std::string("Sandbox check ok=") + (result.ok ? "true" : "false"), result.to_json());
}

}  // namespace latex

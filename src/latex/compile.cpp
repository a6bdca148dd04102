#include "latex/compile.hpp"

#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "latex/compile_runner.hpp"
#include "latex/project.hpp"
#include "latex/tool_args.hpp"

#include <cmath>
#include <system_error>

namespace latex {

using state::Json;

CompileResult CompileResult::failure(std::string message) {
  CompileResult r;
  r.error = std::move(message);
  return r;
}

Json CompileResult::to_json() const {
  auto list = [](const std::vector<Diagnostic>& items) {
    Json out = Json::array();
    for (const auto& d : items) out.push_back(d.to_json());
    return out;
  };
  if (error && !timed_out) return Json{{"ok", false}, {"error", *error}, {"errors", Json::array()}, {"warnings", Json::array()}};
  Json j = {{"ok", ok},
            {"exitCode", exit_code},
            {"engine", engine},
            {"mainTex", main_tex},
            {"durationMs", duration_ms},
            {"pdfUpdated", pdf_updated},
            {"pdfMtime", pdf_mtime},
            {"pdfSize", pdf_size},
            {"errors", list(errors)},
            {"warnings", list(warnings)},
            {"logTail", log_tail}};
  if (timed_out) {
    j["timedOut"] = true;
    j["error"] = error.value_or("");
  }
  return j;
}

namespace {

constexpr size_t kLogTailChars = 12001;

// A ".bib" file at most three entries deep below the root; hidden folders are entered here.
bool has_bib_within_three_levels(const fs::path& folder, int level = 1) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    fs::file_status st = it->symlink_status(sec);
    if (sec) continue;
    if (fs::is_regular_file(st) && state::ext_lower(it->path()) == ".bib") return true;
    if (fs::is_directory(st) && level < 3 && has_bib_within_three_levels(it->path(), level + 1)) return true;
  }
  return false;
}

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

std::string last_chars(const std::string& text, size_t n) {
  size_t total = state::utf8_length(text);
  if (total <= n) return text;
  size_t skip = total - n, pos = 0;
  while (skip > 0 && pos < text.size()) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    --skip;
  }
  return text.substr(pos);
}

struct PdfState {
  bool known = false;
  double mtime = 0;
  std::uintmax_t size = 0;
};

PdfState read_pdf_state(const fs::path& pdf) {
  std::error_code ec;
  auto size = fs::file_size(pdf, ec);
  if (ec) return {};
  return PdfState{true, state::mtime_f64(pdf), size};
}

// A name beginning with "-" reads as an option to some TeX program whatever the form
// (a job name "-x" makes "-x.aux" for bibtex), so such a main file is not compiled.
std::optional<std::string> refuse_option_like_name(const fs::path& main_abs) {
  std::string name = state::path_text(main_abs.filename());
  if (name.empty() || name.front() != '-') return std::nullopt;
  return "Cannot compile \"" + name +
         "\": a main file whose name begins with \"-\" would reach the TeX programs as an option. Rename it.";
}

// The engine wrote index entries this compile: an .idx left from an earlier compile of a
// document that no longer makes an index does not count. Two seconds of slack for coarse
// file times.
bool wrote_index_entries(const fs::path& idx, double started_wall) {
  std::error_code ec;
  auto size = fs::file_size(idx, ec);
  if (ec || size == 0 || !state::is_file(idx)) return false;
  return state::mtime_f64(idx) >= started_wall - 2.0;
}

// One compile's runs, recorded in order.
class RunSequence {
 public:
  RunSequence(const CompileOptions& options) : options_(options) {}

  // Runs a program; false when it could not start (its text then kept in `spawn_error`).
  bool run(const ProgramLocation& program, const std::vector<std::string>& args, const fs::path& cwd,
           int* exit_code = nullptr) {
    auto outcome = run_subprocess_text(program.program, args, cwd, program.folder, options_.time_limit);
    if (!outcome) {
      spawn_error = outcome.error();
      return false;
    }
    outputs.push_back(outcome->output);
    raw_outputs.push_back(outcome->raw_output);
    if (exit_code) *exit_code = outcome->exit_code;
    if (outcome->timed_out) {
      timed_out = true;
      timed_out_program = state::path_text(program.program.filename());
    }
    return true;
  }
  const std::string& latest() const { return outputs.empty() ? empty_ : outputs.back(); }
  static std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (size_t i = 0; i < texts.size(); ++i) all += (i ? "\n" : "") + texts[i];
    return all;
  }

  std::vector<std::string> outputs;
  std::vector<std::string> raw_outputs;  // for the log parser, which decodes after joining TeX's breaks
  std::string spawn_error;
  bool timed_out = false;
  std::string timed_out_program;

 private:
  const CompileOptions& options_;
  std::string empty_;
};

}  // namespace

CompileResult compile_project_latex(const fs::path& pdf, std::string_view engine_arg,
                                    const std::optional<std::string>& main_tex_arg, const CompileOptions& options) {
  LatexProject project = resolve_latex_project(pdf);
  fs::path root = state::canonical_path(project.root);
  RunningCompile running(root);  // off the command thread, one compile of the project at a time
  fs::path main_abs;
  if (main_tex_arg && !state::is_blank(*main_tex_arg)) {
    auto checked = resolve_project_any_file(root, *main_tex_arg, TEXT_EXTS, false);
    if (!checked) return CompileResult::failure(checked.error());
    main_abs = checked->abs;
  } else if (project.main_tex) {
    main_abs = *project.main_tex;
  } else {
    return CompileResult::failure("No .tex file found in PDF directory.");
  }
  auto main_rel = rel_posix(root, main_abs);
  if (!main_rel) return CompileResult::failure(main_rel.error());
  if (auto refused = refuse_option_like_name(main_abs)) return CompileResult::failure(*refused);
  std::string stem = main_abs.stem().string();
  if (!state::is_valid_utf8(stem)) stem = "main";

  std::string main_text;
  std::string engine = state::ascii_lower(state::trim_unicode(engine_arg));
  if (engine != "pdflatex" && engine != "xelatex" && engine != "lualatex" && engine != "latexmk") {
    auto text = state::read_text_file(main_abs);
    engine = choose_engine("auto", text ? *text : "");
  }
  auto program = find_tex_binary(engine);
  if (!program)
    return CompileResult::failure("LaTeX compiler '" + engine +
                                  "' not found on PATH or standard TeX Live/MiKTeX locations.");

  fs::path pdf_canon = state::canonical_path(pdf);
  fs::path pdf_dir = pdf_canon.has_parent_path() ? pdf_canon.parent_path() : root;
  // Called with a source file or a folder, the PDF to report is the one the engine writes.
  fs::path produced_pdf = state::ext_lower(pdf_canon) == ".pdf" ? pdf_canon : pdf_dir / (stem + ".pdf");
  PdfState before = read_pdf_state(produced_pdf);
  auto started = std::chrono::steady_clock::now();
  double started_wall = state::now_ts_f64();

  // File names go after "--" where the program takes it (latexmk does not), always as "./name".
  // latexmk reads no rc file: a project's latexmkrc is Perl that would run on compile, which
  // -no-shell-escape exists to prevent.
  std::vector<std::string> args;
  if (engine == "latexmk")
    args = {"-norc", "-pdf", "-interaction=nonstopmode", "-file-line-error", "-synctex=1", "-latexoption=-no-shell-escape",
            file_argument(*main_rel)};
  else
    args = {"-no-shell-escape", "-interaction=nonstopmode", "-file-line-error", "-synctex=1", "--",
            file_argument(*main_rel)};

  RunSequence runs(options);
  int exit_code = 0;
  if (!runs.run(*program, args, root, &exit_code)) return CompileResult::failure(runs.spawn_error);

  if (engine != "latexmk" && !runs.timed_out) {
    bool bib_wanted = has_bib_within_three_levels(root) &&
                      !(contains(runs.latest(), "Undefined control sequence") && !contains(runs.latest(), "Citation"));
    if (bib_wanted) {
      bool bib_ran = false;
      if (state::is_file(pdf_dir / (stem + ".bcf"))) {
        if (auto biber = find_tex_binary("biber")) bib_ran = runs.run(*biber, {"--", file_argument(stem)}, root);
      } else if (state::is_file(pdf_dir / (stem + ".aux"))) {
        auto aux = state::read_file_bytes(pdf_dir / (stem + ".aux"));
        if (contains(aux ? *aux : "", "\\citation{") || contains(runs.latest(), "Citation"))
          if (auto bibtex = find_tex_binary("bibtex")) bib_ran = runs.run(*bibtex, {"--", file_argument(stem)}, pdf_dir);
      }
      if (bib_ran && !runs.timed_out) runs.run(*program, args, root, &exit_code);
    }
    if (!runs.timed_out && wrote_index_entries(pdf_dir / (stem + ".idx"), started_wall)) {
      // makeindex takes no "--"; the "./" form is enough.
      if (auto makeindex = find_tex_binary("makeindex"))
        if (runs.run(*makeindex, {file_argument(stem + ".idx")}, pdf_dir) && !runs.timed_out)
          runs.run(*program, args, root, &exit_code);
    }
    if (!runs.timed_out && exit_code == 0 &&
        (contains(runs.latest(), "Rerun to get") || contains(runs.latest(), "Label(s) may have changed")))
      runs.run(*program, args, root, &exit_code);
  }

  CompileResult result;
  result.duration_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  result.engine = engine;
  result.main_tex = *main_rel;
  result.exit_code = exit_code;

  std::string outputs = RunSequence::joined(runs.outputs);
  std::string diagnostics = RunSequence::joined(runs.raw_outputs);
  // As bytes: the parser decodes leniently, so one stray byte cannot hide a diagnostic.
  if (auto log = state::read_file_bytes(pdf_dir / (stem + ".log")); log && !log->empty())
    diagnostics += "\n" + *log;
  ParsedLog parsed = parse_latex_log(diagnostics, *main_rel);
  result.errors = std::move(parsed.errors);
  result.warnings = std::move(parsed.warnings);

  PdfState after = read_pdf_state(produced_pdf);
  if (after.known) {
    result.pdf_size = after.size;
    result.pdf_mtime = after.mtime;
    result.pdf_updated = std::fabs(after.mtime - before.mtime) > 2.220446049250313e-16;
  }
  result.log_tail = last_chars(outputs, kLogTailChars);
  if (runs.timed_out) {
    result.timed_out = true;
    result.error = runs.timed_out_program + " did not finish within " +
                   std::to_string(options.time_limit.count() / 1000) + " s and was stopped.";
  }
  result.ok = exit_code == 0 && result.errors.empty() && !runs.timed_out;
  return result;
}

Json handle_compile_latex(state::AppState&, const Json& args) {
  auto pdf = project_pdf_arg(args);
  if (!pdf) return state::mcp_err(kInvalidPdfPath, CompileResult::failure(std::string(kInvalidPdfPath)).to_json());
  std::string engine = text_arg(args, "engine", "auto");
  std::optional<std::string> main_tex;
  if (const Json* m = state::json_get(args, "mainTex"); m && m->is_string()) main_tex = m->get<std::string>();
  CompileResult result = compile_project_latex(*pdf, engine, main_tex);
  std::string shown = result.engine.empty() ? engine : result.engine;
  std::string message = "LaTeX compile (" + shown + ") " + (result.ok ? "succeeded" : "finished with errors") + " in " +
                        std::to_string(result.duration_ms) + " ms.";
  return state::mcp_ok(message, result.to_json());
}

}  // namespace latex

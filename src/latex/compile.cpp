#include "latex/compile.hpp"

#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "latex/compile_inputs.hpp"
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
// Engine runs in one compile at most, as latexmk allows: enough for a bibliography, an
// index and the reruns their cross-references ask for.
constexpr int kMaxEngineRuns = 5;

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
  int engine_runs = 1;
  size_t last_engine = 0;  // which recorded output is the latest engine run's
  auto engine_again = [&] {
    if (!runs.run(*program, args, root, &exit_code)) return false;
    ++engine_runs;
    last_engine = runs.outputs.size() - 1;
    return true;
  };
  fs::path log_file = pdf_dir / (stem + ".log");
  // As bytes: the parser decodes leniently, so one stray byte cannot hide a diagnostic.
  auto read_log = [&] {
    auto text = state::read_file_bytes(log_file);
    return text ? *text : std::string();
  };
  // What the latest engine run asks for, from its log (all of it, also what TeX wrote to
  // the log alone), or from its output when it left no log.
  auto requests = [&](const std::string& log) {
    return tex_requests(log.empty() ? runs.raw_outputs[last_engine] : log);
  };
  std::string missing_program;  // a bibliography program TeX needed that is not installed
  // Runs biber, bibtex or makeindex unless it already ran on exactly this input; true when
  // it ran, so the engine must read what it wrote.
  auto run_for = [&](const ProgramInput& input) {
    if (already_ran_on(pdf_dir, input)) return false;
    forget_run(pdf_dir, input);
    auto tool = find_tex_binary(input.program);
    if (!tool) {
      if (input.program != "makeindex") missing_program = input.program;
      return false;
    }
    int code = -1;
    bool ran = input.program == "biber"    ? runs.run(*tool, {"--", file_argument(input.job)}, root, &code)
               : input.program == "bibtex" ? runs.run(*tool, {"--", file_argument(input.job)}, pdf_dir, &code)
                                           : runs.run(*tool, {file_argument(input.job + ".idx")}, pdf_dir, &code);  // no "--"
    // bibtex answers 1 for warnings only; anything worse runs again next time.
    if (ran && !runs.timed_out && (code == 0 || (code == 1 && input.program == "bibtex"))) remember_run(pdf_dir, input);
    return ran && !runs.timed_out;
  };

  if (engine != "latexmk" && !runs.timed_out) {
    bool bib_wanted = !(contains(runs.latest(), "Undefined control sequence") && !contains(runs.latest(), "Citation"));
    if (bib_wanted)
      if (auto input = bibliography_input(pdf_dir, stem, started_wall); input && run_for(*input)) engine_again();
    bool indexed = false;
    for (const auto& input : index_inputs(pdf_dir, stem, started_wall))
      if (!runs.timed_out && run_for(input)) indexed = true;
    if (indexed && !runs.timed_out) engine_again();
    while (!runs.timed_out && exit_code == 0 && engine_runs < kMaxEngineRuns &&
           requests(read_log()).rerun && engine_again()) {
    }
  }

  CompileResult result;
  result.duration_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  result.engine = engine;
  result.main_tex = *main_rel;
  result.exit_code = exit_code;

  std::string outputs = RunSequence::joined(runs.outputs);
  // The problems of the document as it now stands: the last engine run's, not those an
  // earlier run of this compile had before the cross-references settled. latexmk's own
  // output holds all of its runs, so there the log alone speaks.
  std::string log = read_log();
  std::string last_run = runs.raw_outputs[last_engine];
  std::string diagnostics = engine == "latexmk" && !log.empty() ? log : last_run + (log.empty() ? "" : "\n" + log);
  ParsedLog parsed = parse_latex_log(diagnostics, *main_rel);
  result.errors = std::move(parsed.errors);
  result.warnings = std::move(parsed.warnings);
  // A document TeX still wants more runs for is not finished, whatever the exit code says.
  TexRequests asks = requests(log);
  for (std::string bib : {"biber", "bibtex"}) {
    if (!(bib == "biber" ? asks.biber : asks.bibtex)) continue;
    std::string message = missing_program == bib ? "The bibliography is not complete: TeX asks for " + bib +
                                                       ", which was not found on PATH or standard TeX Live/MiKTeX locations."
                                                 : "The bibliography is not complete: TeX still asks for " + bib + " to be run.";
    result.errors.insert(result.errors.begin(), Diagnostic{*main_rel, 0, std::move(message), "error"});
  }
  if (asks.rerun && exit_code == 0 && !runs.timed_out && engine != "latexmk")
    result.errors.insert(result.errors.begin(),
                         Diagnostic{*main_rel, 0,
                                    "Cross-references are not settled: TeX still asks for another run after " +
                                        std::to_string(engine_runs) + " runs.",
                                    "error"});
  if (result.errors.size() > kMaxDiagnostics) result.errors.resize(kMaxDiagnostics);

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

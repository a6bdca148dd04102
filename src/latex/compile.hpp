// Turns a LaTeX project into its PDF with the machine's TeX distribution.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"
#include "latex/log_parser.hpp"
#include "latex/tex_programs.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace latex {

struct CompileResult {
  // Set when the compile could not begin or its first program could not start; the JSON
  // form is then {ok: false, error, errors: [], warnings: []}.
  std::optional<std::string> error;

  bool ok = false;  // last engine exit code 0 and no errors
  int exit_code = 0;
  std::string engine;    // never "auto"
  std::string main_tex;  // relative to the project root
  long long duration_ms = 0;
  bool pdf_updated = false;
  double pdf_mtime = 0;
  std::uintmax_t pdf_size = 0;
  std::vector<Diagnostic> errors;
  std::vector<Diagnostic> warnings;
  std::string log_tail;
  bool timed_out = false;  // a run passed its time limit and was stopped

  static CompileResult failure(std::string message);
  state::Json to_json() const;
};

struct CompileOptions {
  std::chrono::milliseconds time_limit = kTexRunTimeLimit;  // for each program run
};

// `engine` is "auto" or an engine name; `main_tex` an optional project-relative path.
// Runs on the calling thread, takes no lock; never throws.
CompileResult compile_project_latex(const std::filesystem::path& pdf, std::string_view engine,
                                    const std::optional<std::string>& main_tex, const CompileOptions& options = {});

// "pdflatex", "xelatex", "lualatex" or "latexmk" for a requested engine or the main file's text.
std::string choose_engine(std::string_view requested, std::string_view main_text);

state::Json handle_compile_latex(state::AppState& st, const state::Json& args);
state::Json handle_test_compile_proposal(state::AppState& st, const state::Json& args);

}  // namespace latex

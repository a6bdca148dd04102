// Source line <-> PDF position through the PDF's SyncTeX data, read in process by TeX Live's
// parser library (the answers are those of the synctex program).
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"
#include "latex/project.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace latex {

// {found, page, x, y, h, v, width, height} or {found: false, error}. Never fails.
state::Json run_synctex_forward(const std::filesystem::path& pdf, std::string_view rel_path, std::int64_t line,
                                std::int64_t column);
// The names to try for the source file: those recorded in the PDF's SyncTeX file first,
// then the forms built from its path; trimmed, non-blank, distinct.
std::vector<std::string> collect_synctex_input_candidates(const std::filesystem::path& pdf, const std::filesystem::path& root,
                                                          const std::filesystem::path& abs, std::string_view rel);

// {found, relPath, line, snippet[, fallback: "text"]} or {found: false, error}. Never fails.
// The AI prompt builder relies only on found, relPath and line.
state::Json run_synctex_inverse(const std::filesystem::path& pdf, std::int64_t page, double x, double y,
                                std::string_view hint);

// Inverse lookups of several spots of one PDF made together (a chat turn's comments): what
// every lookup needs first (the project, the PDF's place in it, the synctex program, the
// SyncTeX files beside it) is found once, when this is made. Each answer is
// run_synctex_inverse's; without snippets it leaves the found line's snippet out. Safe to
// ask from several threads at once.
class InverseLookups {
 public:
  enum class Snippets { Given, Left };
  explicit InverseLookups(const std::filesystem::path& pdf, Snippets snippets = Snippets::Given);
  const LatexProject& project() const { return project_; }
  state::Json answer(std::int64_t page, double x, double y, std::string_view hint) const;

 private:
  std::filesystem::path pdf_;
  Snippets snippets_;
  LatexProject project_;
  std::filesystem::path root_;  // canonical
  std::optional<std::string> pdf_rel_;
  std::string pdf_rel_error_;
  bool has_program_ = false;
  std::vector<std::string> candidates_;  // the PDFs whose SyncTeX data is asked, in order
};
// A text search of the project's .tex and .tikz files for the hint; nothing when no line matches.
std::optional<state::Json> fallback_text_lookup_in_project(std::string_view hint, const std::filesystem::path& pdf);

struct Needle {
  std::string text;  // lower-case
  long long weight;
};
// The weighted pieces of a hint the fallback looks for; empty when the hint is too short.
std::vector<Needle> build_needles(std::string_view hint);
// A source line without TeX markup, as the fallback compares it.
std::string clean_tex_line(std::string_view line);

state::Json handle_synctex_forward(state::AppState& st, const state::Json& args);
state::Json handle_synctex_inverse(state::AppState& st, const state::Json& args);

}  // namespace latex

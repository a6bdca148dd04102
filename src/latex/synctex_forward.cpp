// Forward search: where in the PDF a source line was typeset, read from the PDF's SyncTeX data
// in process.
#include "latex/synctex.hpp"

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "latex/project.hpp"
#include "latex/synctex_files.hpp"
#include "latex/tex_programs.hpp"
#include "latex/tool_args.hpp"

#include <algorithm>

namespace latex {

using state::Json;

namespace {

Json not_found(std::string error) { return Json{{"found", false}, {"error", std::move(error)}}; }

// Lets names recorded with either kind of slash be compared as equal.
std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string lower_first(std::string text) {
  // The cast matters: std::tolower is undefined for a negative char other than EOF.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Keeps names in the order they were first added, which is the order they are tried in. Duplicates
// are found by exact comparison, so two spellings that differ in case both stay.
class CandidateList {
 public:
  void add(std::string_view text) {
    std::string t = state::trim_unicode(text);
    if (t.empty() || std::find(items_.begin(), items_.end(), t) != items_.end()) return;
    items_.push_back(std::move(t));
  }
  std::vector<std::string> take() { return std::move(items_); }

 private:
  std::vector<std::string> items_;
};

}  // namespace

// Recorded names are compared in lower case with forward slashes but added in their recorded
// spelling, since that is the spelling the SyncTeX data holds. The built forms follow for the case
// where no recorded name matches.
std::vector<std::string> collect_synctex_input_candidates(const fs::path& pdf, const fs::path& root, const fs::path& abs,
                                                          std::string_view rel) {
  std::string abs_form = slashed(state::path_text(state::canonical_path(abs)));
  std::string rel_form = slashed(std::string(rel));
  std::string abs_lower = state::ascii_lower(abs_form), rel_lower = state::ascii_lower(rel_form);

  CandidateList list;
  for (const auto& raw : read_synctex_preamble(pdf)) {
    std::string line = state::trim_unicode(state::utf8_lossy(raw));
    if (!state::starts_with(line, "Input:")) continue;
    // In "Input:1:C:/p/main.tex" the search starts after the six characters of "Input:" and stops
    // at the colon behind the 1, so a drive colon stays in the name.
    size_t second = line.find(':', 6);
    if (second == std::string::npos) continue;
    std::string name = state::trim_unicode(std::string_view(line).substr(second + 1));
    std::string norm = state::ascii_lower(slashed(name));
    // The added slash keeps "domain.tex" from matching "main.tex".
    if (norm == abs_lower || norm == rel_lower || state::ends_with(norm, "/" + rel_lower)) list.add(name);
  }
  std::string root_form = slashed(state::path_text(state::canonical_path(root)));
  list.add(abs_form);
  // A second character of ':' marks a drive letter, which may be recorded in either case.
  if (abs_form.size() > 1 && abs_form[1] == ':') list.add(lower_first(abs_form));
  // Covers names recorded as the working directory joined to "./ch/a.tex", which keep the "/./" in
  // the middle.
  list.add(root_form + "/./" + rel_form);
  if (root_form.size() > 1 && root_form[1] == ':') list.add(lower_first(root_form) + "/./" + rel_form);
  list.add(state::path_text(state::canonical_path(abs)));
  list.add(rel_form);
  list.add("./" + rel_form);
  std::string back = rel_form;
  std::replace(back.begin(), back.end(), '/', '\\');
  list.add(back);
  return list.take();
}

Json run_synctex_forward(const fs::path& pdf, std::string_view rel_path, std::int64_t line, std::int64_t column) {
  line = std::max<std::int64_t>(line, 1);
  column = std::max<std::int64_t>(column, 0);
  auto file = resolve_project_file(pdf, rel_path, false);
  if (!file) return not_found(file.error());
  const fs::path canonical_pdf = state::canonical_path(pdf);
  // The relative path itself is not used later; this step turns down a PDF for which none can be
  // formed from the project root.
  auto pdf_rel = rel_posix(file->root, canonical_pdf);
  if (!pdf_rel) return not_found(pdf_rel.error());
  // The program vets every SyncTeX file before the library parses it here.
  if (!find_tex_binary("synctex")) return not_found("synctex binary not found");

  // The names are tried in order until one typesets the line, as `synctex view` would be run
  // with each of them; a column that does not fit the program's int counts as 0.
  if (auto scanner = synctex_cache().scanner(canonical_pdf)) {
    const int line_arg = synctex_int_argument(line);
    // Narrowing can make a positive column negative, hence the second clamp: 2147483648 wraps to
    // -2147483648 and ends as 0.
    const int column_arg = std::max(synctex_int_argument(column), 0);
    for (const auto& candidate : collect_synctex_input_candidates(pdf, file->root, file->abs, file->rel))
      if (auto box = scanner->view(candidate, line_arg, column_arg)) return synctex_view_answer(*box);
  }
  // Reached both when there is no scanner for the PDF and when none of the names gave a box.
  return not_found("No SyncTeX mapping found for this line (recompile with -synctex=1).");
}

Json handle_synctex_forward(state::AppState&, const Json& args) {
  auto pdf = project_pdf_arg(args);
  // The error carries a not-found answer too, so a caller reading `found` gets false here as well.
  if (!pdf) return state::mcp_err(kInvalidPdfPath, not_found(std::string(kInvalidPdfPath)));
  Json result = run_synctex_forward(*pdf, text_arg(args, "relPath"), int64_arg(args, "line", 1),
                                    int64_arg(args, "column", 1));
  // Read before the result is moved into the reply. A failed search is still a successful tool
  // call, told apart by this flag.
  bool found = result["found"].is_boolean() && result["found"].get<bool>();
  return state::mcp_ok(std::string("SyncTeX forward found=") + (found ? "true" : "false"), std::move(result));
}

}  // namespace latex

// Inverse search: the source line behind a spot on a PDF page, read from the SyncTeX data in
// process.
#include "latex/synctex.hpp"

#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "latex/bib_entry.hpp"
#include "latex/file_listing.hpp"
#include "latex/project.hpp"
#include "latex/synctex_files.hpp"
#include "latex/tex_programs.hpp"
#include "latex/tool_args.hpp"

#include <algorithm>

namespace latex {

using state::Json;

namespace {

Json not_found(std::string error) { return Json{{"found", false}, {"error", std::move(error)}}; }

// The open PDF, then build/<stem>.pdf and out/<stem>.pdf where SyncTeX data lies beside them.
std::vector<std::string> pdf_candidates(const fs::path& root, const std::string& pdf_rel, const fs::path& pdf) {
  // The open PDF goes in unchecked and first; the paths are relative to the root, which the caller
  // joins on again.
  std::vector<std::string> out{pdf_rel};
  std::string stem = pdf.stem().string();
  if (stem.empty() || !state::is_valid_utf8(stem)) stem = "main";
  for (const char* folder : {"build", "out"}) {
    for (const char* ext : {".synctex.gz", ".synctex"}) {
      std::error_code ec;
      if (fs::is_regular_file(root / folder / (stem + ext), ec)) {
        out.push_back(std::string(folder) + "/" + stem + ".pdf");
        // One entry a folder is enough, even when both the compressed and the plain form are
        // there.
        break;
      }
    }
  }
  return out;
}

// A relative input name is taken from the project root, not from the process's working directory.
fs::path input_as_path(const fs::path& root, const std::string& input) {
  fs::path as_path(input);
  return state::canonical_path(as_path.is_absolute() ? as_path : root / as_path);
}

// Tries three readings of the recorded name, from strictest to loosest: the path itself, the part
// after "/./", then a listed project file whose path ends the name. The later two can still find
// the source when the recorded directory is no longer where the project lies.
std::optional<std::string> map_input_to_project(const fs::path& pdf, const fs::path& root, const std::string& input) {
  fs::path direct = input_as_path(root, input);
  // All three conditions count: a file inside the root that is missing or has no text extension
  // falls through to the looser readings.
  if (auto rel = rel_posix(root, direct); rel && state::is_file(direct) && is_text_ext(state::ext_lower(direct)))
    return *rel;

  std::string slash = input;
  std::replace(slash.begin(), slash.end(), '\\', '/');
  slash = state::trim_unicode(slash);
  std::string lower = state::ascii_lower(slash);
  // Files of a TeX installation stop here; otherwise ".../texmf-dist/x/a.tex" could match the
  // project's own a.tex by its ending.
  if (lower.find("texmf") != std::string::npos) return std::nullopt;
  // The last "/./" splits the name: "/old/place/./ch/a.tex" gives "ch/a.tex", which is then
  // resolved in the current project.
  if (size_t dot = slash.rfind("/./"); dot != std::string::npos)
    if (auto file = resolve_project_file(pdf, slash.substr(dot + 3), false)) return file->rel;

  std::vector<std::string> listed;
  const Json listing = list_project_tex_files(pdf);
  for (const auto& f : listing["files"])
    if (f.contains("relPath") && f["relPath"].is_string()) listed.push_back(f["relPath"]);
  // Longest first, so "/old/p/ch/a.tex" is matched with "ch/a.tex" before a top-level "a.tex" that
  // also fits its ending. Paths of equal length keep the listing's order.
  std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& rel : listed) {
    std::string rel_lower = state::ascii_lower(rel);
    if (lower != rel_lower && !state::ends_with(lower, "/" + rel_lower)) continue;
    if (auto file = resolve_project_file(pdf, rel, false)) return file->rel;
  }
  return std::nullopt;
}

// An unreadable file or a line outside it gives an empty snippet, so the answer still carries its
// file and line.
std::string line_snippet(const fs::path& root, const std::string& rel, std::int64_t line) {
  auto text = state::read_text_file(root / rel);
  if (!text) return "";
  auto lines = state::split_lines(*text);
  if (line < 1 || static_cast<size_t>(line) > lines.size()) return "";
  return state::utf8_prefix(lines[static_cast<size_t>(line - 1)], 200);
}

// A spot in the bibliography: the entry's key in the project's .bib files, never a text
// match elsewhere (the .bbl is no file the editor opens).
Json bibliography_answer(const fs::path& pdf, const fs::path& root, const std::string& bbl_rel, std::int64_t line) {
  auto bbl = state::read_text_file(root / bbl_rel);
  auto key = bbl ? bbl_entry_key(*bbl, line) : std::nullopt;
  if (!key) return not_found("SyncTeX target is not a source file of the project: " + bbl_rel);
  std::vector<std::string> bibs;
  const Json listing = list_project_tex_files(pdf);
  for (const auto& f : listing["files"])
    if (f.contains("relPath") && f["relPath"].is_string() && state::ext_lower(f["relPath"].get<std::string>()) == ".bib")
      bibs.push_back(f["relPath"]);
  // The exact spelling is sought in every .bib file before case is ignored in any: for the key
  // "Knuth84", an exact entry in the second file wins over "knuth84" in the first.
  for (bool ignore_case : {false, true}) {
    for (const std::string& rel : bibs) {
      auto file = resolve_project_file(pdf, rel, false);
      if (!file) continue;
      auto text = state::read_text_file(file->abs);
      if (!text) continue;
      if (auto at = bib_entry_line(*text, *key, ignore_case))
        return Json{{"found", true}, {"relPath", file->rel}, {"line", *at}, {"snippet", line_snippet(root, file->rel, *at)}};
    }
  }
  return not_found("Bibliography entry " + *key + " is not in the project's .bib files (" + bbl_rel + ", line " +
                   std::to_string(line) + ").");
}

}  // namespace

Json run_synctex_inverse(const fs::path& pdf, std::int64_t page, double x, double y, std::string_view hint) {
  // The setup is made for this one lookup and then discarded; for several spots of one PDF, keep a
  // single InverseLookups instead.
  return InverseLookups(pdf).answer(page, x, y, hint);
}

// root_ is computed from project_.root, so project_ must stay declared before root_ in the class:
// members are initialised in declaration order.
InverseLookups::InverseLookups(const fs::path& pdf, Snippets snippets)
    : pdf_(pdf), snippets_(snippets), project_(resolve_latex_project(pdf)), root_(state::canonical_path(project_.root)) {
  auto rel = rel_posix(root_, state::canonical_path(pdf));
  if (!rel) {
    // The constructor does not report the failure itself; the message is kept and each later
    // answer returns it.
    pdf_rel_error_ = rel.error();
    return;
  }
  pdf_rel_ = *rel;
  // The program vets every SyncTeX file before the library parses it here.
  has_program_ = find_tex_binary("synctex").has_value();
  if (has_program_) candidates_ = pdf_candidates(root_, *pdf_rel_, pdf);
}

// Runs from exact to approximate: ask the scanners for a spot, map its input name to a project
// file, and turn to the hint's text where that fails. It only reads the members set by the
// constructor.
Json InverseLookups::answer(std::int64_t page, double x, double y, std::string_view hint) const {
  const fs::path& pdf = pdf_;
  const fs::path& root = root_;
  if (!pdf_rel_) return not_found(pdf_rel_error_);
  if (!has_program_)
    return fallback_text_lookup_in_project(hint, pdf).value_or(not_found("synctex binary not found"));

  // Each PDF is asked as `synctex edit` would be run on it: the spot as its argument reads.
  const int page_arg = synctex_int_argument(std::max<std::int64_t>(page, 1));
  const float x_arg = synctex_spot_coordinate(x), y_arg = synctex_spot_coordinate(y);
  std::optional<SynctexSpot> spot;
  // The first PDF that yields a spot decides; the later ones are not asked, even if the spot then
  // maps to no project file.
  for (const auto& candidate : candidates_) {
    auto scanner = synctex_cache().scanner(root / candidate);
    if (scanner && (spot = scanner->edit(page_arg, x_arg, y_arg))) break;
  }
  if (!spot) {
    if (auto found = fallback_text_lookup_in_project(hint, pdf)) return *found;
    // The message depends on the data beside the open PDF alone, not on what build or out hold.
    return not_found(synctex_file_beside(pdf)
                         ? "No SyncTeX mapping at this spot (try double-clicking directly on text)."
                         : "No .synctex.gz found \xE2\x80\x94 click Recompile (uses -synctex=1) for exact SyncTeX.");
  }

  auto edit = synctex_edit_answer(*spot);
  if (!edit) return not_found("Incomplete SyncTeX edit response.");
  const std::string& input = edit->input;
  const std::int64_t line = edit->line;
  auto rel = map_input_to_project(pdf, root, input);
  if (!rel) {
    // A contents page or an index maps to a file TeX wrote (main.toc, main.ind): it lies in
    // the project but is no source, so the text near the spot is looked up instead.
    if (auto generated = rel_posix(root, input_as_path(root, input)); generated && !generated->empty()) {
      // Tested before the text search, so a bibliography spot ends with a .bib entry or an error.
      if (state::ext_lower(*generated) == ".bbl") return bibliography_answer(pdf, root, *generated, line);
      if (auto found = fallback_text_lookup_in_project(hint, pdf)) return *found;
      return not_found("SyncTeX target is not a source file of the project: " + *generated);
    }
    // For a target outside the project the hint is not tried.
    return not_found("SyncTeX target not inside project directory: " + input);
  }
  Json found{{"found", true}, {"relPath", *rel}, {"line", line}};
  // With Snippets::Left the key is absent rather than empty, and the source file is not read for
  // it.
  if (snippets_ == Snippets::Given) found["snippet"] = line_snippet(root, *rel, line);
  return found;
}

Json handle_synctex_inverse(state::AppState&, const Json& args) {
  auto pdf = project_pdf_arg(args);
  if (!pdf) return state::mcp_err(kInvalidPdfPath, not_found(std::string(kInvalidPdfPath)));
  // A missing coordinate counts as 0.
  auto number = [&](std::string_view key) { return state::json_number(args, key).value_or(0.0); };
  Json result = run_synctex_inverse(*pdf, int64_arg(args, "page", 1), number("x"), number("y"), text_arg(args, "hintText"));
  bool found = result["found"].is_boolean() && result["found"].get<bool>();
  return state::mcp_ok(std::string("SyncTeX inverse found=") + (found ? "true" : "false"), std::move(result));
}

}  // namespace latex

// Forward search: where in the PDF a source line was typeset.
#include "latex/synctex.hpp"

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "latex/project.hpp"
#include "latex/synctex_files.hpp"
#include "latex/tex_programs.hpp"
#include "latex/tool_args.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace latex {

using state::Json;

namespace {

Json not_found(std::string error) { return Json{{"found", false}, {"error", std::move(error)}}; }

std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string lower_first(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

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

// The value of the first "key:" line whose rest parses whole as a number.
std::optional<double> block_value(const std::vector<std::string_view>& lines, std::string_view key) {
  for (auto raw : lines) {
    std::string line = state::trim_unicode(raw);
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ':') continue;
    std::string rest = state::trim_unicode(std::string_view(line).substr(key.size() + 1));
    double v = 0;
    const char* first = rest.data();
    if (!rest.empty() && rest[0] == '+') ++first;  // from_chars takes no leading plus
    auto [ptr, ec] = std::from_chars(first, rest.data() + rest.size(), v);
    if (ec == std::errc() && ptr == rest.data() + rest.size() && !rest.empty()) return v;
  }
  return std::nullopt;
}

Json number_or_null(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
}

std::int64_t page_number(double v) {
  if (std::isnan(v)) return 1;
  double r = std::round(v);  // halves away from zero
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  auto page = r <= -9.2233720368547758e18 ? std::numeric_limits<std::int64_t>::min() : static_cast<std::int64_t>(r);
  return std::max<std::int64_t>(page, 1);
}

}  // namespace

std::vector<std::string> collect_synctex_input_candidates(const fs::path& pdf, const fs::path& root, const fs::path& abs,
                                                          std::string_view rel) {
  std::string abs_form = slashed(state::path_text(state::canonical_path(abs)));
  std::string rel_form = slashed(std::string(rel));
  std::string abs_lower = state::ascii_lower(abs_form), rel_lower = state::ascii_lower(rel_form);

  CandidateList list;
  for (const auto& raw : read_synctex_preamble(pdf)) {
    std::string line = state::trim_unicode(state::utf8_lossy(raw));
    if (!state::starts_with(line, "Input:")) continue;
    size_t second = line.find(':', 6);
    if (second == std::string::npos) continue;
    std::string name = state::trim_unicode(std::string_view(line).substr(second + 1));
    std::string norm = state::ascii_lower(slashed(name));
    if (norm == abs_lower || norm == rel_lower || state::ends_with(norm, "/" + rel_lower)) list.add(name);
  }
  std::string root_form = slashed(state::path_text(state::canonical_path(root)));
  list.add(abs_form);
  if (abs_form.size() > 1 && abs_form[1] == ':') list.add(lower_first(abs_form));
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
  auto pdf_rel = rel_posix(file->root, state::canonical_path(pdf));
  if (!pdf_rel) return not_found(pdf_rel.error());
  auto synctex = find_tex_binary("synctex");
  if (!synctex) return not_found("synctex binary not found");

  std::string output;
  bool answered = false;
  for (const auto& candidate : collect_synctex_input_candidates(pdf, file->root, file->abs, file->rel)) {
    std::string input = std::to_string(line) + ":" + std::to_string(column) + ":" + candidate;
    auto run = run_subprocess_text(synctex->program, {"view", "-i", input, "-o", file_argument(*pdf_rel)}, file->root,
                                   synctex->folder, kSynctexTimeLimit);
    if (run && run->output.find("SyncTeX result begin") != std::string::npos &&
        run->output.find("Page:") != std::string::npos) {
      output = std::move(run->output);
      answered = true;
      break;
    }
  }
  if (!answered) return not_found("No SyncTeX mapping found for this line (recompile with -synctex=1).");

  std::string block = synctex_result_block(output);
  auto lines = state::split_lines(block);
  auto page = block_value(lines, "Page");
  if (!page) return not_found("SyncTeX did not return a page number.");
  return Json{{"found", true},
              {"page", page_number(*page)},
              {"x", number_or_null(block_value(lines, "x"))},
              {"y", number_or_null(block_value(lines, "y"))},
              {"h", number_or_null(block_value(lines, "h"))},
              {"v", number_or_null(block_value(lines, "v"))},
              {"width", number_or_null(block_value(lines, "W"))},
              {"height", number_or_null(block_value(lines, "H"))}};
}

Json handle_synctex_forward(state::AppState&, const Json& args) {
  auto pdf = project_pdf_arg(args);
  if (!pdf) return state::mcp_err(kInvalidPdfPath, not_found(std::string(kInvalidPdfPath)));
  Json result = run_synctex_forward(*pdf, text_arg(args, "relPath"), int64_arg(args, "line", 1),
                                    int64_arg(args, "column", 1));
  bool found = result["found"].is_boolean() && result["found"].get<bool>();
  return state::mcp_ok(std::string("SyncTeX forward found=") + (found ? "true" : "false"), std::move(result));
}

}  // namespace latex

// The SyncTeX readers on arbitrary input: synctex's view and edit answers, the SyncTeX file's
// preamble and the input names taken from it, and the text fallback's hint and source lines.
// The first byte picks the reader; the rest is its input. Every answer must be JSON the page
// can receive, and keep the limits the readers state.
#include "core/paths.hpp"
#include "core/text.hpp"
#include "latex/synctex.hpp"
#include "latex/synctex_files.hpp"
#include "fuzz_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

using fuzz_support::write_file;

fs::path g_root;  // a small project: main.tex, main.pdf and what a run writes beside them

// The SyncTeX file records absolute input paths; "@ROOT@" stands for the project's, so that
// inputs can name the project's own files.
std::string with_root(std::string_view bytes) {
  return fuzz_support::replaced(std::string(bytes), "@ROOT@", state::path_text(g_root));
}

bool is_number_or_null(const state::Json& v) { return v.is_null() || (v.is_number() && std::isfinite(v.get<double>())); }

// synctex's output reaches the parsers as text: the runner replaces invalid UTF-8.
void view_answer(std::string_view bytes) {
  auto answer = latex::read_synctex_view_answer(state::utf8_lossy(bytes));
  if (!answer) return;
  CHECK((*answer)["page"].is_number_integer() && (*answer)["page"].get<std::int64_t>() >= 1);
  for (const char* key : {"x", "y", "h", "v", "width", "height"}) CHECK(is_number_or_null((*answer)[key]));
  (void)answer->dump();
}

void edit_answer(std::string_view bytes) {
  auto answer = latex::read_synctex_edit_answer(state::utf8_lossy(bytes));
  if (!answer) return;
  CHECK(answer->line >= 1);
  CHECK(!answer->input.empty() && answer->input == state::trim_unicode(answer->input));
  (void)state::Json(answer->input).dump();
}

// The SyncTeX file is whatever lies beside the PDF: TeX's, or anything a project holds.
void synctex_file(std::string_view bytes, bool gz_name) {
  std::error_code ec;
  fs::remove(g_root / "main.synctex.gz", ec);
  fs::remove(g_root / "main.synctex", ec);
  write_file(g_root / (gz_name ? "main.synctex.gz" : "main.synctex"), with_root(bytes));
  for (const std::string& line : latex::read_synctex_preamble(g_root / "main.pdf")) {
    CHECK(line.find('\n') == std::string::npos);
    CHECK(!state::starts_with(line, "{1"));
  }
  auto candidates =
      latex::collect_synctex_input_candidates(g_root / "main.pdf", g_root, g_root / "main.tex", "main.tex");
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string& c = candidates[i];
    CHECK(!c.empty() && c == state::trim_unicode(c));
    CHECK(std::find(candidates.begin() + static_cast<std::ptrdiff_t>(i) + 1, candidates.end(), c) == candidates.end());
    (void)state::Json(c).dump();
  }
}

// The hint comes from the page (a JSON string, so valid UTF-8), the lines from project files.
void hint_and_source(std::string_view bytes) {
  size_t cut = bytes.find('\0');
  std::string hint = state::utf8_lossy(bytes.substr(0, cut));
  std::string_view source = cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1);
  for (const latex::Needle& n : latex::build_needles(hint)) {
    CHECK(!n.text.empty() && n.weight > 0);
    (void)state::Json(n.text).dump();
  }
  (void)state::Json(latex::clean_tex_line(hint)).dump();
  write_file(g_root / "sec.tex", source);
  if (auto found = latex::fallback_text_lookup_in_project(hint, g_root / "main.pdf")) {
    (void)found->dump();
    if (found->contains("line")) CHECK((*found)["line"].is_number_integer() && (*found)["line"].get<std::int64_t>() >= 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzz_support::scratch_folder("synctex");
  write_file(g_root / "main.tex", "\\documentclass{article}\n\\begin{document}\nHello.\n\\input{sec}\n\\end{document}\n");
  write_file(g_root / "sec.tex", "");
  write_file(g_root / "main.pdf", "%PDF-1.5\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: view_answer(rest); break;
    case 1: edit_answer(rest); break;
    case 2: synctex_file(rest, true); break;
    case 3: synctex_file(rest, false); break;
    default: hint_and_source(rest); break;
  }
  return 0;
}

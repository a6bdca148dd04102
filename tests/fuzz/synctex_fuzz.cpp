// The SyncTeX readers on arbitrary input: the SyncTeX file beside a PDF as TeX Live's parser
// library reads it for both lookups, its preamble and the input names taken from it, the
// text fallback's hint and source lines (contents entries and headings included), and the
// .bbl and .bib texts a bibliography spot is followed through. The first byte picks the
// reader; the rest is its input. Every answer must be JSON the page can receive, and keep
// the limits the readers state.
#include "core/paths.hpp"
#include "core/text.hpp"
#include "fuzz_files.hpp"
#include "latex/bib_entry.hpp"
#include "latex/contents_hint.hpp"
#include "latex/synctex.hpp"
#include "latex/synctex_files.hpp"
#include "latex/synctex_scanner.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <sanitizer/common_interface_defs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace fs = std::filesystem;

namespace {

using fuzz_support::write_file;

fs::path g_root;  // a small project: main.tex, main.pdf and what a run writes beside them

// The SyncTeX file records absolute input paths; "@ROOT@" stands for the project's, so that
// inputs can name the project's own files.
std::string with_root(std::string_view bytes) {
  return fuzz_support::replaced(std::string(bytes), "@ROOT@", state::path_text(g_root));
}

bool is_number_or_null(const state::Json& v) {
  return v.is_null() || (v.is_number() && std::isfinite(v.get<double>()));
}


void check_view_answer(const latex::SynctexBox& box) {
  state::Json answer = latex::synctex_view_answer(box);
  CHECK(answer["page"].is_number_integer() && answer["page"].get<std::int64_t>() >= 1);
  for (const char* key : {"x", "y", "h", "v", "width", "height"}) CHECK(is_number_or_null(answer[key]));
  (void)answer.dump();
}

void check_edit_answer(const latex::SynctexSpot& spot) {
  auto answer = latex::synctex_edit_answer(spot);
  if (!answer) return;
  CHECK(answer->line >= 1);
  CHECK(!answer->input.empty() && answer->input == state::trim_unicode(answer->input));
  (void)state::Json(answer->input).dump();
}

// The names the forward lookup tries for main.tex.
std::vector<std::string> main_tex_names() {
  return latex::collect_synctex_input_candidates(g_root / "main.pdf", g_root, g_root / "main.tex", "main.tex");
}

// The library's queries on a parsed file, with the properties of the answers made of them.
void query(latex::SynctexScanner& scanner, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    for (int line : {1, 2, 3, 7, -1})
      if (auto box = scanner.view(name, line, 0)) check_view_answer(*box);
  for (int page : {1, 2, 0, 1000})
    for (auto [x, y] :
         {std::pair{72.0f, 72.0f}, std::pair{0.0f, 0.0f}, std::pair{300.0f, 500.0f}, std::pair{-5.0f, 1e9f}})
      if (auto spot = scanner.edit(page, x, y)) check_edit_answer(*spot);
}

// A child of this process that parses each file it is sent and queries it, answering 'p' once
// parsed and 'q' once queried. The lookups let the synctex program parse every file in a child
// before the library parses it in process (the library crashes on some), so a child that dies
// before 'p' died on a file the lookups refuse; one that dies after it found a fault of the
// lookups. Each parse keeps 32 KB in the library: a child is replaced now and then.
class Vetter {
 public:
  enum class Outcome { kRefused, kFine, kQueryFailed };
  Outcome run(const fs::path& pdf) {
    if (child_ < 0 || parses_ >= kParsesPerChild) restart();
    ++parses_;
    std::string path = pdf.string() + "\n";
    char parsed = 0, queried = 0;
    if (::write(to_child_, path.data(), path.size()) != static_cast<ssize_t>(path.size()) ||
        ::read(from_child_, &parsed, 1) != 1) {
      stop();
      return Outcome::kRefused;
    }
    if (::read(from_child_, &queried, 1) != 1) {
      stop();
      return Outcome::kQueryFailed;
    }
    return Outcome::kFine;
  }

 private:
  static constexpr int kParsesPerChild = 500;
  void restart() {
    stop();
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    child_ = ::fork();
    if (child_ == 0) {
      // Its deaths are told by the pipe: no report, no finding of their own.
      __sanitizer_set_death_callback(nullptr);
      for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) ::signal(sig, SIG_DFL);
      ::close(in[1]);
      ::close(out[0]);
      std::string line;
      for (char c; ::read(in[0], &c, 1) == 1;) {
        if (c != '\n') {
          line += c;
          continue;
        }
        auto scanner = latex::SynctexScanner::open(line);
        if (::write(out[1], "p", 1) != 1) break;
        if (scanner) query(*scanner, main_tex_names());
        if (::write(out[1], "q", 1) != 1) break;
        line.clear();
      }
      ::_exit(0);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    parses_ = 0;
  }
  void stop() {
    if (child_ < 0) return;
    ::close(to_child_);
    ::close(from_child_);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
  }
  pid_t child_ = -1;
  int to_child_ = -1, from_child_ = -1, parses_ = 0;
};

Vetter g_vetter;

// The SyncTeX file is whatever lies beside the PDF: TeX's, or anything a project holds. The
// library parses it whole (when that does not crash it), then answers lines of the main file
// and spots on the first pages.
void synctex_file(std::string_view bytes, bool gz_name) {
  std::error_code ec;
  fs::remove(g_root / "main.synctex.gz", ec);
  fs::remove(g_root / "main.synctex", ec);
  write_file(g_root / (gz_name ? "main.synctex.gz" : "main.synctex"), with_root(bytes));
  for (const std::string& line : latex::read_synctex_preamble(g_root / "main.pdf")) {
    CHECK(line.find('\n') == std::string::npos);
    CHECK(!state::starts_with(line, "{1"));
  }
  auto candidates = main_tex_names();
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string& c = candidates[i];
    CHECK(!c.empty() && c == state::trim_unicode(c));
    CHECK(std::find(candidates.begin() + static_cast<std::ptrdiff_t>(i) + 1, candidates.end(), c) == candidates.end());
    (void)state::Json(c).dump();
  }
  // Parsed and queried in a child; what went wrong after the parse is done again here, where
  // it is a finding.
  if (g_vetter.run(g_root / "main.pdf") != Vetter::Outcome::kQueryFailed) return;
  if (auto scanner = latex::SynctexScanner::open(g_root / "main.pdf")) query(*scanner, candidates);
  CHECK(!"a lookup failed on a file the library parsed");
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
  auto headings = latex::headings_of(source);
  for (const latex::Heading& h : headings) CHECK(h.line >= 1 && h.level >= -1 && h.level <= 5 && !h.titles.empty());
  if (auto entry = latex::contents_entry_of_hint(hint)) {
    CHECK(!entry->titles.empty());
    for (size_t i : latex::headings_for_entry(*entry, headings)) CHECK(i < headings.size());
    auto toc = latex::toc_entries(source);
    if (auto n = latex::toc_occurrence(toc, *entry, 1)) CHECK(*n < toc.size());
  }
  write_file(g_root / "sec.tex", source);
  if (auto found = latex::fallback_text_lookup_in_project(hint, g_root / "main.pdf")) {
    (void)found->dump();
    if (found->contains("line"))
      CHECK((*found)["line"].is_number_integer() && (*found)["line"].get<std::int64_t>() >= 1);
  }
}

// A .bbl and a .bib, cut at the first NUL, as TeX and the author wrote them.
void bibliography(std::string_view bytes) {
  size_t cut = bytes.find('\0');
  std::string_view bbl = bytes.substr(0, cut);
  std::string_view bib = cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1);
  for (std::int64_t line : {1, 3, 20, 100000}) {
    auto key = latex::bbl_entry_key(bbl, line);
    if (!key) continue;
    CHECK(!key->empty() && key->find('}') == std::string::npos);
    for (bool ignore_case : {false, true})
      if (auto at = latex::bib_entry_line(bib, *key, ignore_case))
        CHECK(*at >= 1 && static_cast<size_t>(*at) <= state::split_lines(bib).size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::signal(SIGPIPE, SIG_IGN);  // a vetting child that died makes a write fail, not this process
  g_root = fuzz_support::scratch_folder("synctex");
  write_file(g_root / "main.tex",
             "\\documentclass{article}\n\\begin{document}\nHello.\n\\input{sec}\n\\end{document}\n");
  write_file(g_root / "sec.tex", "");
  write_file(g_root / "main.pdf", "%PDF-1.5\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      synctex_file(rest, true);
      break;
    case 1:
      synctex_file(rest, false);
      break;
    case 2:
      hint_and_source(rest);
      break;
    default:
      bibliography(rest);
      break;
  }
  return 0;
}

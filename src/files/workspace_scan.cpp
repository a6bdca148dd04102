/*
 * Lists a folder's PDFs and text files from a single bounded walk. Each file found becomes a
 * finished JSON entry with its sort value beside it; after the walk both lists are sorted and only
 * the entries are moved into the result. The caps apply in walk order, before sorting, so files
 * met after a list is full are missing however new or near they are.
 */
#include "files/workspace_scan.hpp"

#include "core/folder_walk.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "files/pdf_entry.hpp"
#include "latex/project.hpp"

#include <algorithm>
#include <tuple>

namespace files {
namespace {

using state::Json;

constexpr int kScanDepth = 5;
constexpr size_t kMaxPdfs = 250;
constexpr size_t kMaxTexts = 300;
constexpr std::uint64_t kMaxTextBytes = 5242880;

struct PdfItem {
  Json entry;
  double mtime;
};

struct TextItem {
  Json entry;
  // Compared from the left: slashes in the path, main.tex first, .tex first, then the path in
  // lower case.
  std::tuple<size_t, int, int, std::string> key;
};

}  // namespace

WorkspaceListing scan_workspace_folder(const fs::path& folder) {
  fs::path root = state::canonical_path(folder);
  std::vector<PdfItem> pdfs;
  std::vector<TextItem> texts;

  // The root is canonical and no link is followed, so every entry's path is canonical.
  state::walk_folder(root, kScanDepth, [&](const state::WalkEntry& e) {
    if (!e.is_regular_file()) return true;
    std::string ext = e.ext_lower();
    bool pdf = ext == ".pdf";
    // A full list stops only its own kind, and the test comes before the file's facts are fetched.
    if (pdf ? pdfs.size() >= kMaxPdfs : (!latex::is_text_ext(ext) || texts.size() >= kMaxTexts)) return true;
    auto facts = regular_file_facts(e.path.c_str());
    if (!facts) return true;
    fs::path abs(e.path);
    std::string rel = state::utf8_lossy(e.rel);
    if (pdf) {
      pdfs.push_back({make_pdf_entry(abs, *facts, rel), facts->mtime});
      return true;
    }
    // Placed after the PDF branch, so the size limit holds for texts alone; a text left out here
    // does not count towards the cap.
    if (facts->size > kMaxTextBytes) return true;
    std::string name = file_name_or(abs, "");
    // Matches in any folder and in any letter case, so several entries can be marked.
    bool is_main = state::iequals_ascii(name, "main.tex");
    size_t slashes = static_cast<size_t>(std::count(rel.begin(), rel.end(), '/'));
    TextItem item{Json{{"relPath", rel},
                       {"absPath", state::path_text(abs)},
                       {"name", name},
                       {"ext", ext},
                       {"size", facts->size},
                       {"mtime", facts->mtime},
                       {"isMain", is_main}},
                  {slashes, is_main ? 0 : 1, ext == ".tex" ? 0 : 1, state::ascii_lower(rel)}};
    texts.push_back(std::move(item));
    return true;
  });

  std::stable_sort(pdfs.begin(), pdfs.end(), [](const PdfItem& a, const PdfItem& b) { return a.mtime > b.mtime; });
  // "notes.txt" has (0, 1, 1) and "a/main.tex" (1, 0, 0), so depth wins over being a main file.
  // Equal keys keep their walk order.
  std::stable_sort(texts.begin(), texts.end(), [](const TextItem& a, const TextItem& b) { return a.key < b.key; });
  WorkspaceListing out;
  for (PdfItem& p : pdfs) out.pdfs.push_back(std::move(p.entry));
  for (TextItem& t : texts) out.tex_files.push_back(std::move(t.entry));
  return out;
}

}  // namespace files

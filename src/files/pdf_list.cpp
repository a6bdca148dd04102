/*
 * Gathers PDFs from two sources into one list: the stored recent ones, then a bounded walk of the
 * given folder and the stored search roots. Both share one set of comparison keys, so a file met
 * twice is listed once, with the entry from the first meeting. The stored document is read under
 * the store lock, and the disk is visited after the lock is released. Sorting by time comes last,
 * so the order of discovery only settles ties.
 */
#include "files/pdf_list.hpp"

#include "core/folder_walk.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "files/pdf_entry.hpp"

#include <algorithm>
#include <unordered_set>

namespace files {
namespace {

constexpr size_t kMaxWalkedRoots = 6;
constexpr int kRootDepth = 2;
constexpr size_t kListCap = 120;

struct Collected {
  state::Json entry;
  double mtime;
};

// The walk's relative path, or the file name when it is not a plain downward path.
std::string label_under(const fs::path& root, const fs::path& file) {
  fs::path rel = file.lexically_relative(root);
  std::string label;
  if (rel.empty()) return file_name_or(file, "");
  for (const fs::path& part : rel) {
    std::string p = part.string();
    // A ".." part means the file lies outside the root, and then the bare name is the label.
    if (p.empty() || p == "." || p == ".." || !state::is_valid_utf8(p)) return file_name_or(file, "");
    if (!label.empty()) label += '/';
    label += p;
  }
  return label;
}

std::vector<fs::path> gather_roots(const std::optional<fs::path>& root, const state::Json& doc) {
  std::vector<fs::path> candidates;
  if (root) candidates.push_back(*root);
  if (const state::Json* stored = state::json_get(doc, "search_roots"); stored && stored->is_array()) {
    for (const state::Json& item : *stored) {
      if (item.is_string()) candidates.emplace_back(item.get<std::string>());
    }
  }
  std::vector<fs::path> roots;
  std::unordered_set<std::string> seen;
  for (const fs::path& candidate : candidates) {
    // Made canonical before the key is taken, so two spellings of one folder count as one root and
    // the walk starts from a canonical path.
    fs::path canon = state::canonical_path(candidate);
    if (!state::is_dir(canon)) continue;
    if (!seen.insert(comparison_key(canon)).second) continue;
    roots.push_back(std::move(canon));
  }
  return roots;
}

}  // namespace

state::Json collect_pdfs(state::AppState& st, const std::optional<fs::path>& root) {
  state::Json doc;
  {
    std::lock_guard<std::mutex> guard(st.store_lock);
    doc = st.load_state();
  }
  std::vector<fs::path> roots = gather_roots(root, doc);

  std::vector<Collected> list;
  std::unordered_set<std::string> seen;

  if (const state::Json* recent = state::json_get(doc, "recent_pdfs"); recent && recent->is_array()) {
    for (const state::Json& item : *recent) {
      if (!item.is_string()) continue;
      fs::path canon = state::canonical_path(item.get<std::string>());
      if (!state::is_file(canon) || state::ext_lower(canon) != ".pdf") continue;
      // Marking the file here makes the walk below skip it, so a recent PDF keeps its bare name as
      // label even when it lies deep in a root.
      if (!seen.insert(comparison_key(canon)).second) continue;
      auto facts = regular_file_facts(canon);
      if (!facts) continue;
      list.push_back({make_pdf_entry(canon, *facts, file_name_or(canon, "")), facts->mtime});
    }
  }

  // The given root was added first, so when it is a folder this limit never cuts it off; stored
  // roots past the sixth are not walked.
  for (size_t r = 0; r < roots.size() && r < kMaxWalkedRoots; ++r) {
    const fs::path& walk_root = roots[r];
    state::walk_folder(walk_root, kRootDepth, [&](const state::WalkEntry& e) {
      // The root is canonical and no link is followed, so the entry's path is canonical.
      if (!e.is_regular_file() || e.ext_lower() != ".pdf") return true;
      fs::path canon(e.path);
      if (!seen.insert(comparison_key(canon)).second) return true;
      if (auto facts = regular_file_facts(canon)) {
        list.push_back({make_pdf_entry(canon, *facts, label_under(walk_root, canon)), facts->mtime});
      }
      // Recent PDFs count toward the cap too: with 100 of them listed, the first walk is told to
      // stop at its 20th new file.
      return list.size() < kListCap;
    });
  }

  std::stable_sort(list.begin(), list.end(), [](const Collected& a, const Collected& b) { return a.mtime > b.mtime; });
  state::Json out = state::Json::array();
  for (Collected& c : list) out.push_back(std::move(c.entry));
  return out;
}

state::Json handle_list_pdfs(state::AppState& st, const state::Json& args) {
  state::Json pdfs = collect_pdfs(st, state::normalize_raw_path(args, "root"));
  std::string text = "Found " + std::to_string(pdfs.size()) + " PDF file(s).";
  return state::mcp_ok(text, state::Json{{"pdfs", std::move(pdfs)}});
}

}  // namespace files

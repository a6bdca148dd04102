/*
 * Turns the annotations on a PDF into the source text of a prompt. Points of each marked region
 * are looked up until one maps to a file and line; the lines are grouped by file, widened into
 * windows, merged and printed with line numbers, the main file first. When that yields no text,
 * the whole sources or a list of file names take its place, depending on the byte budget. The two
 * public entry points for excerpts share this path and differ in where the project and the lookup
 * come from.
 */
#include "ai/source_context.hpp"

#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "latex/file_listing.hpp"
#include "latex/project.hpp"
#include "latex/synctex.hpp"

#include <algorithm>
#include <limits>
#include <map>

namespace ai {
namespace {

constexpr int64_t kHeadFloor = 30;
constexpr size_t kHeadScanLines = 300;
constexpr int64_t kMergeGap = 10;
constexpr size_t kHintFiles = 40;
// Far beyond any file's length, so clamping the radius changes no window and no sum wraps.
constexpr int64_t kRadiusLimit = int64_t{1} << 40;

double number_or(const Json& obj, std::string_view key, double fallback) {
  const Json* v = state::json_get(obj, key);
  return v && v->is_number() ? v->get<double>() : fallback;
}

// A project file's text, read only when the path really lies inside the root (a link in
// the project must not carry a file from elsewhere into a prompt).
std::optional<std::string> read_inside(const fs::path& root, const std::string& rel) {
  // Links are resolved before the containment test, and the resolved path is the one read. Testing
  // the joined path instead would let "..", an absolute `rel` or a link lead outside the root.
  fs::path real = state::canonical_path(root / fs::path(rel));
  if (!latex::rel_posix(root, real) || !state::is_file(real)) return std::nullopt;
  auto text = state::read_text_file(real);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Lines split at "\n" without their "\r"; a final line feed adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, so the caller must keep that string alive while using them.
  std::vector<std::string_view> lines = state::split_lines(text);
  // Just one trailing empty line is dropped: "a\n" counts as one line and "a\n\n" as two, so a
  // real blank line at the end keeps its number.
  if (!lines.empty() && lines.back().empty() && !text.empty() && text.back() == '\n') lines.pop_back();
  if (text.empty()) lines.clear();
  return lines;
}

std::string excerpt_of_file(const std::string& rel, const std::vector<std::string_view>& lines,
                            const std::vector<LineWindow>& windows) {
  std::string out = "\n===== FILE: " + rel + " (Smart SyncTeX context; total " + std::to_string(lines.size()) +
                    " lines) =====\n";
  for (const LineWindow& w : windows) {
    out += "% --- lines " + std::to_string(w.first) + ".." + std::to_string(w.last) + " ---\n";
    for (int64_t n = w.first; n <= w.last; ++n) {
      out += std::to_string(n);
      out += ": ";
      // Unchecked index: windows must lie within 1 and `lines.size()`, which excerpt_windows
      // ensures by clamping.
      out += lines[static_cast<size_t>(n - 1)];
      out += '\n';
    }
  }
  return out;
}

struct Hit {
  std::string rel;
  int64_t line;
};

// The first point of the annotation's region that maps to a source line.
std::optional<Hit> first_hit(const fs::path& pdf, const Json& a, const SynctexLookup& lookup) {
  std::vector<std::pair<double, double>> points = lookup_points(a);
  if (points.empty()) return std::nullopt;
  int64_t page = state::json_int64(a, "page").value_or(1);
  // Points are fractions of the page, lookups take PDF points. With the default size, the centre
  // (0.5, 0.5) becomes (306, 396).
  double width = number_or(a, "pageWidthPt", 612), height = number_or(a, "pageHeightPt", 792);
  std::string hint = state::json_string_or(a, "quote");
  for (const auto& [px, py] : points) {
    Json r = lookup(pdf, page, px * width, py * height, hint);
    auto rel = state::json_string(r, "relPath");
    // A missing `found` counts as a miss, and the next point is tried.
    if (state::json_bool(r, "found") != true || !rel) continue;
    // A missing, zero or negative line becomes 1, which keeps hits valid as 1-based line numbers.
    return Hit{*rel, std::max<int64_t>(1, state::json_int64(r, "line").value_or(1))};
  }
  return std::nullopt;
}

// The hit of every annotation, in annotation order. A lookup answers from the PDF's parsed
// SyncTeX data, kept between lookups: only the first of a turn may wait for a parse. The
// lookups run one after another on the calling thread: each takes a small part of a
// millisecond, less than handing it to another thread costs on a busy machine.
std::vector<std::optional<Hit>> hits_of(const fs::path& pdf, const Json& annotations, const SynctexLookup& lookup) {
  std::vector<std::optional<Hit>> hits;
  if (!annotations.is_array()) return hits;
  for (const Json& a : annotations) {
    // Caught per annotation, so one failure leaves the other hits intact. A throw at the first
    // point also gives up the remaining points of that annotation.
    try {
      hits.push_back(first_hit(pdf, a, lookup));
    } catch (...) {
      hits.push_back(std::nullopt);  // a lookup that cannot be made maps nothing
    }
  }
  return hits;
}

// A budget of 0 stands for "send no sources": the engine gets file names to open itself.
std::string fallback_text(const fs::path& pdf, uint64_t max) {
  return max > 0 ? collect_project_sources_text(pdf, max) : collect_compact_project_file_hint(pdf);
}

std::string smart_sources_text(const fs::path& pdf, const latex::LatexProject& project, const Json& annotations,
                               int64_t radius, uint64_t max, const SynctexLookup& lookup) {
  // The root is made canonical because read_inside compares resolved paths with it, and `main_rel`
  // must be spelled like the lookups' `relPath` to be recognised as the same file.
  const fs::path root = state::canonical_path(project.root);
  std::optional<std::string> main_rel;
  if (project.main_tex)
    if (auto rel = latex::rel_posix(root, *project.main_tex)) main_rel = *rel;

  // Several annotations in one file share an entry. The map sorts by path, so the order of the
  // files does not depend on the order of the annotations.
  std::map<std::string, std::vector<int64_t>> hits;
  for (std::optional<Hit>& hit : hits_of(pdf, annotations, lookup))
    if (hit) hits[hit->rel].push_back(hit->line);
  // Without a single hit not even the main file's head is sent; the fallback replaces everything.
  if (hits.empty()) return fallback_text(pdf, max);

  // The main file leads even when nothing was marked in it, since its head is wanted anyway. With
  // hits in b.tex and a.tex and main.tex as the main file, the order is main.tex, a.tex, b.tex.
  std::vector<std::string> order;
  if (main_rel) order.push_back(*main_rel);
  for (const auto& [rel, lines] : hits)
    if (rel != main_rel) order.push_back(rel);

  std::string out;
  bool any = false;
  for (const std::string& rel : order) {
    auto text = read_inside(root, rel);
    // A file that is unreadable, outside the root or empty is skipped without ending the excerpts
    // of the others.
    if (!text) continue;
    std::vector<std::string_view> lines = lines_of(*text);
    if (lines.empty()) continue;
    auto file_hits = hits.find(rel);
    std::optional<int64_t> head = rel == main_rel ? std::optional<int64_t>(document_begin_line(lines)) : std::nullopt;
    std::vector<LineWindow> windows =
        excerpt_windows(static_cast<int64_t>(lines.size()), head,
                        file_hits != hits.end() ? file_hits->second : std::vector<int64_t>{}, radius);
    if (windows.empty()) continue;
    if (any) out += '\n';
    out += excerpt_of_file(rel, lines, windows);
    any = true;
  }
  // Hits may exist and still give no excerpt, when each file was skipped or its windows fell past
  // its end.
  return any ? out : fallback_text(pdf, max);
}

}  // namespace

int64_t document_begin_line(const std::vector<std::string_view>& lines) {
  for (size_t i = 0; i < lines.size() && i < kHeadScanLines; ++i)
    if (lines[i].find("\\begin{document}") != std::string_view::npos) return static_cast<int64_t>(i + 1);
  return static_cast<int64_t>(lines.size());
}

// Example: 200 lines, head end 12, hits 50 and 120, radius 15. The head grows to 1..30 and the
// hits give 35..65 and 105..135. The first two merge, as 35 is within 30 + 10, so the result is
// 1..65 and 105..135.
std::vector<LineWindow> excerpt_windows(int64_t total, std::optional<int64_t> head_end,
                                        const std::vector<int64_t>& hits, int64_t radius) {
  radius = std::clamp(radius, -kRadiusLimit, kRadiusLimit);
  std::vector<LineWindow> windows;
  // The floor is applied before the file length, so a 20-line file gets 1..20 and not 1..30.
  if (head_end) windows.push_back({1, std::min(std::max(*head_end, kHeadFloor), total)});
  for (int64_t hit : hits) {
    // Together with the radius clamp this keeps `hit + radius` from overflowing. The low end
    // relies on the hits being at least 1, as first_hit makes them.
    hit = std::min(hit, kRadiusLimit);
    LineWindow w{std::max<int64_t>(1, hit - radius), std::min(hit + radius, total)};
    if (w.first <= w.last) windows.push_back(w);
  }
  // Merging looks at the last merged window alone, so it is correct only on windows sorted by
  // their start.
  std::sort(windows.begin(), windows.end(),
            [](const LineWindow& a, const LineWindow& b) { return a.first != b.first ? a.first < b.first : a.last < b.last; });
  std::vector<LineWindow> merged;
  for (const LineWindow& w : windows) {
    if (!merged.empty() && w.first <= merged.back().last + kMergeGap)
      merged.back().last = std::max(merged.back().last, w.last);
    else
      merged.push_back(w);
  }
  return merged;
}

std::vector<std::pair<double, double>> lookup_points(const Json& annotation) {
  const Json* rect = state::json_get(annotation, "rect");
  if (!rect || !rect->is_object()) return {};
  double x = number_or(*rect, "x", 0.5), y = number_or(*rect, "y", 0.5);
  double w = number_or(*rect, "w", 0), h = number_or(*rect, "h", 0);
  // For x 0.2, y 0.4, w 0.4, h 0.2 the points are (0.4, 0.5), then (0.3, 0.45) and (0.3, 0.55).
  // The extra ones help when the centre falls on a spot that maps to nothing.
  std::vector<std::pair<double, double>> points{{x + w / 2, y + h / 2}};
  if (w > 0.01 || h > 0.01) {
    points.emplace_back(x + w / 4, y + h / 4);
    points.emplace_back(x + w / 4, y + 3 * h / 4);
  }
  return points;
}

std::string collect_smart_sources_text(const fs::path& pdf, const Json& annotations, int64_t radius, uint64_t max) {
  // The project and what every lookup on the PDF needs are found once for all the
  // annotations; the prompt uses no snippet.
  const latex::InverseLookups lookups(pdf, latex::InverseLookups::Snippets::Left);
  // The lambda holds `lookups` by reference, which is sound because it is used only during this
  // call. It ignores the PDF argument, since `lookups` is already bound to that file.
  return smart_sources_text(pdf, lookups.project(), annotations, radius, max,
                            [&lookups](const fs::path&, std::int64_t page, double x, double y, std::string_view hint) {
                              return lookups.answer(page, x, y, hint);
                            });
}

std::string collect_smart_sources_text(const fs::path& pdf, const Json& annotations, int64_t radius, uint64_t max,
                                       const SynctexLookup& lookup) {
  return smart_sources_text(pdf, latex::resolve_latex_project(pdf), annotations, radius, max, lookup);
}

std::string collect_project_sources_text(const fs::path& pdf, uint64_t max) {
  Json listing = latex::list_project_tex_files(pdf);
  fs::path root = state::json_string_or(listing, "projectRoot");
  const Json* files = state::json_get(listing, "files");
  std::string out;
  if (!files || !files->is_array() || root.empty()) return out;
  for (const Json& f : *files) {
    auto rel = state::json_string(f, "relPath");
    if (!rel) continue;
    auto content = read_inside(root, *rel);
    if (!content) continue;
    std::string block = "\n===== FILE: " + *rel + " =====\n" + *content;
    // The header counts towards the budget too. With `max` 1000, 900 bytes collected and a block
    // of 300, the room left is 100. The first block that does not fit ends the listing, even if a
    // later one would.
    if (out.size() + block.size() > max) {
      uint64_t room = max > out.size() ? max - out.size() : 0;
      out += state::utf8_prefix(block, static_cast<size_t>(room));
      break;
    }
    out += block;
  }
  return out;
}

std::string collect_compact_project_file_hint(const fs::path& pdf) {
  Json listing = latex::list_project_tex_files(pdf);
  std::string root = state::json_string_or(listing, "projectRoot");
  const Json* files = state::json_get(listing, "files");
  std::string names;
  size_t count = 0;
  if (files && files->is_array()) {
    for (const Json& f : *files) {
      // Only entries with a `relPath` count towards the limit. No file is opened here, so a name
      // may belong to one that cannot be read.
      if (count == kHintFiles) break;
      auto rel = state::json_string(f, "relPath");
      if (!rel) continue;
      if (count++) names += ", ";
      names += *rel;
    }
  }
  if (count == 0) return "";
  return "SyncTeX did not map the boxed region directly (projectRoot=`" + root +
         "`). Use your workspace search/read tools on these project files as needed: " + names;
}

}  // namespace ai

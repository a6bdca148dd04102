// The LaTeX source a prompt carries: numbered excerpts around what the annotations mark
// (mapped back through SyncTeX), the whole project up to a byte budget, or a one-line hint
// naming the files for engines that read them themselves. Nothing here writes or locks;
// every call reads the files anew (the SyncTeX data comes parsed from latex's cache).
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai {

namespace fs = std::filesystem;
using state::Json;

// A 1-based, inclusive range of lines.
struct LineWindow {
  int64_t first = 0;
  int64_t last = 0;
  bool operator==(const LineWindow&) const = default;
};

// The windows of one file of `total` lines: for the main file the head (1 to the line of
// "\begin{document}" among the first 300, at least 30, else the whole file), then
// hit ± radius for each hit, clamped to the file; sorted, and merged where a window starts
// at most 10 lines after the previous one ends. A window that lies wholly past the end of
// the file (the file shrank since the compile) is dropped.
std::vector<LineWindow> excerpt_windows(int64_t total, std::optional<int64_t> head_end,
                                        const std::vector<int64_t>& hits, int64_t radius);
// The head's last line before the 30-line floor: the 1-based line of the first
// "\begin{document}" among the first 300 lines, else `lines.size()`.
int64_t document_begin_line(const std::vector<std::string_view>& lines);

// The points of an annotation's region that are looked up, in order, as fractions of the
// page: the centre, and for a region wider or taller than 1% two more at a quarter of its
// width. Nothing when the annotation has no `rect` object.
std::vector<std::pair<double, double>> lookup_points(const Json& annotation);

// Looks one PDF point up: {found, relPath, line}, as latex::run_synctex_inverse answers.
using SynctexLookup = std::function<Json(const fs::path& pdf, std::int64_t page, double x, double y,
                                         std::string_view hint)>;

// Numbered excerpts of the files the annotations map to, the main file's head first (each
// annotation tries its points in order). When nothing maps: the project sources up to `max`
// bytes, or the short hint when `max` is 0.
std::string collect_smart_sources_text(const fs::path& pdf, const Json& annotations, int64_t radius, uint64_t max);
std::string collect_smart_sources_text(const fs::path& pdf, const Json& annotations, int64_t radius, uint64_t max,
                                       const SynctexLookup& lookup);

// The project's text files whole, in listing order, "\n===== FILE: rel =====\n" before
// each, cut when `max` bytes would be passed.
std::string collect_project_sources_text(const fs::path& pdf, uint64_t max);

// One sentence naming the project folder and its first 40 files; "" without files.
std::string collect_compact_project_file_hint(const fs::path& pdf);

}  // namespace ai

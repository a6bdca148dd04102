// Earlier texts of overwritten project files, kept per open PDF in the data folder.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace latex {

// The cap counts every file of a PDF together, oldest dropped first; but a file's newest
// snapshot is never dropped by the cap: it is the one earlier text of that file the store
// holds, and no other file's history (nor a turn or a clone that replaces many files at
// once) may push it out. Past the cap the list therefore holds at most one record a file.
inline constexpr size_t kMaxSnapshotsPerPdf = 80;

// Every writer of a project file calls this with the text it replaces. `content` is kept
// byte for byte (also when it is not UTF-8). Takes the store lock itself, so the caller
// must not hold it. Gives the new record, or nothing when the text matched the file's
// newest snapshot, that snapshot is younger than `min_interval` seconds, or the write failed.
std::optional<state::Json> save_snapshot(state::AppState& st, const std::filesystem::path& pdf,
                                         std::string_view rel_path, std::string_view content,
                                         std::string_view reason, std::string_view author, double min_interval);

// save_snapshot with no interval, and whether the store now holds `content` as the file's
// newest snapshot (made now, or the same text kept earlier): false when it could not be
// kept, so a writer that must not replace a text unkept can refuse.
bool keep_in_snapshot(state::AppState& st, const std::filesystem::path& pdf, std::string_view rel_path,
                      std::string_view content, std::string_view reason, std::string_view author);

// One file's text to keep: its project-relative path and the bytes it holds.
struct SnapshotText {
  std::string rel_path;
  std::string content;
};
// keep_in_snapshot for many files at once, the store written once: whether each is kept,
// item by item.
std::vector<bool> keep_in_snapshots(state::AppState& st, const std::filesystem::path& pdf,
                                    const std::vector<SnapshotText>& texts, std::string_view reason,
                                    std::string_view author);

// The PDF's snapshots newest first, only those of `rel_path` when it is not empty.
state::Json list_snapshots(state::AppState& st, const std::filesystem::path& pdf, std::string_view rel_path);

state::Json handle_list_tex_snapshots(state::AppState& st, const state::Json& args);
state::Json handle_restore_tex_snapshot(state::AppState& st, const state::Json& args);

}  // namespace latex

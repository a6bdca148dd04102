// The comments on PDF pages: annotations.json (path key -> records) and the screenshot
// folder beside it. Every change is one read-modify-write under the store lock.
#pragma once

#include "core/app_state.hpp"
#include "core/documents.hpp"
#include "core/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace annotations {

namespace fs = std::filesystem;
using state::Json;

// The whole document as an object; anything unreadable is empty. Caller holds store_lock.
// `parsed`, when given, is set to whether the file was read and parsed; Kept::Take for a
// caller that saves the document next.
Json load_all_annotations(state::AppState& st, bool* parsed = nullptr, state::Kept how = state::Kept::Copy);
// Writes the whole document; a failed write is dropped. Caller holds store_lock, and says
// Target::Parsed when it read the file whole, and it parsed, under that lock.
void save_all_annotations(const fs::path& data_dir, const Json& all, state::Target target = state::Target::Unchecked);

// A copy of the PDF's records; [] when it has none. Takes store_lock.
Json list_annotations_vec(state::AppState& st, const fs::path& pdf);
// Marks the PDF's records whose id is in `ids` (all of them when empty) as sent and
// answers the whole list after the change. Takes store_lock.
Json mark_annotations_sent_vec(state::AppState& st, const fs::path& pdf, const std::vector<std::string>& ids);

// The `path` argument when it gives a path, else the last PDF when it still exists.
std::optional<fs::path> resolve_target_or_last(state::AppState& st, const Json* path_arg);

// The PDF's list inside a loaded document ([] when missing or not an array).
Json pdf_list_of(const Json& all, const std::string& key);
// Deletes a record's screenshot, but only a file inside the data folder's screenshot
// folder: the stored path is data, and must never point a delete elsewhere.
void remove_screenshot_of(state::AppState& st, const Json& record);

}  // namespace annotations

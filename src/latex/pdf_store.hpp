// The data-folder documents of the LaTeX tools that file records under a PDF's path key.
#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <string_view>

namespace latex {

// The list under `key`; empty when it is absent or not an array.
state::Json records_of(const state::Json& doc, const std::string& key);
// Copies sorted by createdAt, newest first (stable; a missing time counts as 0).
state::Json newest_first(state::Json records);
// The first record whose id is a string equal to `id`, or null.
state::Json find_by_id(const state::Json& records, std::string_view id);

}  // namespace latex

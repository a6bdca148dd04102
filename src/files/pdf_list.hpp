// The PDF list: recent PDFs, then a shallow walk of the remembered folders.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

#include <optional>

namespace files {

// PdfEntry objects, newest first; `root`, when it is a folder, is walked first.
state::Json collect_pdfs(state::AppState& st, const std::optional<state::fs::path>& root = std::nullopt);

state::Json handle_list_pdfs(state::AppState& st, const state::Json& args);

}  // namespace files

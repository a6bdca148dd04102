// One PDF: opening it for the page, its size and time, and its bytes in chunks.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

namespace files {

state::Json handle_open_pdf(state::AppState& st, const state::Json& args);
state::Json handle_stat_pdf(const state::Json& args);
state::Json handle_read_pdf_chunk(state::AppState& st, const state::Json& args);

}  // namespace files

// Collaborators' whole-file edit proposals, kept per open PDF in the data folder.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

#include <filesystem>

namespace latex {

inline constexpr size_t kMaxProposalsPerPdf = 30;

// The PDF's proposals newest first; `proposedContent` removed unless asked for.
// Takes the store lock itself.
state::Json list_proposals(state::AppState& st, const std::filesystem::path& pdf, bool include_content);
// The number of records of a list_proposals answer whose status is exactly "pending".
size_t count_pending(const state::Json& proposals);

state::Json handle_submit_edit_proposal(state::AppState& st, const state::Json& args);
state::Json handle_list_edit_proposals(state::AppState& st, const state::Json& args);
state::Json handle_review_edit_proposal(state::AppState& st, const state::Json& args);

}  // namespace latex

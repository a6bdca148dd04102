// How anything but the author's own save (a guest, a restore, an accepted proposal, a
// deletion, a clone) replaces or removes a project text: what the file holds is kept as its
// newest snapshot first, or the file is left alone; a file that is there but cannot be read
// is never taken for an empty one. Each call is made with the project write lock held, from
// reading the file to having written it, and an agent at work in the folder is told.
#pragma once

#include "core/app_state.hpp"
#include "core/result.hpp"
#include "latex/project.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace latex {

// What the file holds now (nothing when it is missing), or why it must be left as it is: it
// is there but cannot be read.
state::Result<std::optional<std::string>> read_current_text(const ResolvedProjectFile& file);
// `bytes`, what the file holds, kept as its newest snapshot under `pdf`; or why the file must
// be left as it is.
state::ErrorText keep_text(state::AppState& st, const fs::path& pdf, const ResolvedProjectFile& file,
                           std::string_view bytes, std::string_view reason, std::string_view author);

// read_current_text and keep_text: what the file holds now (nothing when it is missing), kept
// under `pdf` with `reason` and `author`; or why it must be left as it is.
state::Result<std::optional<std::string>> keep_current_text(state::AppState& st, const fs::path& pdf,
                                                            const ResolvedProjectFile& file, std::string_view reason,
                                                            std::string_view author);

// keep_current_text, then `text` written (write_project_text) and noted for an agent at work.
state::ErrorText replace_project_text(state::AppState& st, const fs::path& pdf, const ResolvedProjectFile& file,
                                      std::string_view text, std::string_view reason, std::string_view author);

}  // namespace latex

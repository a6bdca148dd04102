/*
 * Guards the replacement of a project file by reading it, keeping its text in a snapshot and only
 * then writing. Each step builds on the one before, and the first failure ends the chain with a
 * message for the caller.
 */
#include "latex/others_writes.hpp"

#include "latex/agent_claim.hpp"
#include "latex/snapshots.hpp"

namespace latex {

state::Result<std::optional<std::string>> read_current_text(const ResolvedProjectFile& file) {
  using R = state::Result<std::optional<std::string>>;
  auto current = existing_file_bytes(file.abs);
  if (!current) return R::fail(file.rel + " cannot be read (" + current.error() + "); it was left as it is.");
  return current;
}

state::ErrorText keep_text(state::AppState& st, const fs::path& pdf, const ResolvedProjectFile& file,
                           std::string_view bytes, std::string_view reason, std::string_view author) {
  // An empty ErrorText means success here and in replace_project_text.
  if (keep_in_snapshot(st, pdf, file.rel, bytes, reason, author)) return std::nullopt;
  return "The text of " + file.rel + " could not be kept in a snapshot first; it was left as it is.";
}

state::Result<std::optional<std::string>> keep_current_text(state::AppState& st, const fs::path& pdf,
                                                            const ResolvedProjectFile& file, std::string_view reason,
                                                            std::string_view author) {
  auto current = read_current_text(file);
  // The first test is that the read succeeded, the second that the file exists. A missing file has
  // nothing to keep, but an existing empty one is still snapshotted.
  if (current && *current)
    if (auto err = keep_text(st, pdf, file, **current, reason, author))
      return state::Result<std::optional<std::string>>::fail(*err);
  return current;
}

state::ErrorText replace_project_text(state::AppState& st, const fs::path& pdf, const ResolvedProjectFile& file,
                                      std::string_view text, std::string_view reason, std::string_view author) {
  auto kept = keep_current_text(st, pdf, file, reason, author);
  if (!kept) return kept.error();
  if (auto err = write_project_text(file, text)) return err;
  // Reached only after a successful write, with the text from before it; a failed write leaves the
  // snapshot in place and notes nothing.
  note_others_write(file.abs, *kept, text);
  return std::nullopt;
}

}  // namespace latex

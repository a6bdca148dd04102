/*
 * Copies an edited project style back over its library file, then renews its time in the index and
 * syncs the agents, in that order, so the sync runs after the new text is written.
 */
#include "styles/project_mirror.hpp"

#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "styles/agent_sync.hpp"
#include "styles/library.hpp"

namespace styles {

namespace {
constexpr std::string_view kFolder = "styles/";
constexpr std::string_view kExt = ".md";
}  // namespace

std::string project_copy_rel_path(std::string_view id) { return std::string(kFolder) + std::string(id) + std::string(kExt); }

void maybe_mirror_project_style_edit(const std::filesystem::path& data_dir, std::string_view rel_path,
                                     std::string_view content) {
  // The folder takes 7 bytes and the extension 3, so from 10 bytes on the stem's length cannot
  // wrap below zero; styles/.md leaves an empty stem, which ends at the id check.
  if (rel_path.size() < 10 || !state::starts_with(rel_path, kFolder) || !state::ends_with(rel_path, kExt)) return;
  std::string_view stem = rel_path.substr(kFolder.size(), rel_path.size() - kFolder.size() - kExt.size());
  const std::string id = safe_style_id(stem);
  if (id.empty()) return;
  const std::filesystem::path md = style_md_path(data_dir, id);
  if (!state::is_file(md)) return;
  (void)state::write_text_atomic(md, content);

  state::Json index = load_styles_index(data_dir);
  for (state::Json& p : index["profiles"])
    if (state::json_string(p, "id") == id) p["updatedAt"] = state::now_ts_f64();
  save_styles_index(data_dir, index);
  maybe_auto_sync_external_ais(data_dir);
}

}  // namespace styles

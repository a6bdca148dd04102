/*
 * Finds an agent's working folder, sets up a temporary folder in it and fills that with
 * screenshots the agent can open by relative path. The folder must be prepared before the copying,
 * since preparing empties it, and removed after the turn. No state is kept between calls; the
 * folder's fixed name ties them together.
 */
#include "ai/agent_files.hpp"

#include "ai/edit_blocks.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "latex/project.hpp"

namespace ai {

fs::path agent_root_of(const fs::path& target) { return state::canonical_path(edit_root_of(target)); }

state::Result<fs::path> prepare_agent_tmp_dir(const fs::path& root) {
  using R = state::Result<fs::path>;
  fs::path dir = root / kAgentTmpDirName;
  std::error_code ec;
  fs::file_status st = fs::symlink_status(dir, ec);
  // Our own reserved name: a link there is removed, never followed, and a folder left by
  // an earlier turn starts empty, so nothing planted in it is written through.
  if (fs::is_symlink(st) || fs::is_directory(st)) fs::remove_all(dir, ec);
  // Read again because st still describes what stood there before the removal. A regular file was
  // left alone above and fails here, so a user's own file is never deleted.
  st = fs::symlink_status(dir, ec);
  if (fs::exists(st) && !fs::is_directory(st))
    return R::fail(std::string("The project holds a file named ") + kAgentTmpDirName +
                   " where the AI's temporary folder goes; remove or rename it, then send again.");
  fs::create_directory(dir, ec);
  // Judges by what now has the name, not by ec; a link would not pass.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return R::fail("Failed creating " + state::path_text(dir));
  return R::ok(dir);
}

void remove_agent_tmp_dir(const fs::path& root) {
  std::error_code ec;
  fs::remove_all(root / kAgentTmpDirName, ec);
}

bool is_screenshot_id(std::string_view id) { return state::is_plain_id(id); }

ScreenshotCopies copy_annotation_screenshots(const state::Json& annotations, const fs::path& tmp_dir) {
  ScreenshotCopies out;
  if (!annotations.is_array()) return out;
  for (const state::Json& a : annotations) {
    if (state::json_bool(a, "includeScreenshot") == false) continue;
    auto id = state::json_string(a, "id");
    auto image = state::json_string(a, "imagePath");
    if (!id || !image || !is_screenshot_id(*id) || !state::is_file(*image)) continue;
    fs::path copy = tmp_dir / (*id + ".png");
    std::error_code ec;
    // A failed copy drops that screenshot alone. If an id comes twice, the later image overwrites
    // the earlier one, and files lists the path twice.
    fs::copy_file(*image, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) continue;
    out.refs[*id] = std::string(kAgentTmpDirName) + "/" + *id + ".png";
    out.files.push_back(copy);
  }
  return out;
}

}  // namespace ai

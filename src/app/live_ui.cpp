/*
 * Loads a three-file page from disk, from the environment's folder or else one beside the
 * executable; a missing or unreadable file gives live: false, never a partial page.
 */
#include "app/live_ui.hpp"

#include "core/documents.hpp"
#include "core/text.hpp"

#include <cstdlib>

namespace app {

using state::Json;

Json read_live_ui_bundle_from_dir(const state::fs::path& dir) {
  const char* names[] = {"app.css", "body.html", "app.js"};
  for (const char* name : names)
    if (!state::is_file(dir / name)) return Json{{"live", false}};
  std::string texts[3];
  for (int i = 0; i < 3; ++i) {
    auto text = state::read_text_file(dir / names[i]);
    if (!text) return Json{{"live", false}};
    texts[i] = std::move(*text);
  }
  return Json{{"live", true}, {"dir", state::path_key(dir)}, {"css", texts[0]}, {"body", texts[1]}, {"js", texts[2]}};
}

Json read_live_ui_bundle() {
  // A value that is unset, not valid UTF-8 or names no existing folder falls through to the
  // executable's folder.
  if (const char* env = std::getenv("TWV_LIVE_WEB_DIR"); env && state::is_valid_utf8(env)) {
    state::fs::path dir(state::trim_unicode(env));
    if (!dir.empty() && state::is_dir(dir)) return read_live_ui_bundle_from_dir(dir);
  }
  std::error_code ec;
  // The link leads to the running executable itself, so the working folder has no say in where
  // "web" is sought.
  state::fs::path exe = state::fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path() && state::is_dir(exe.parent_path() / "web"))
    return read_live_ui_bundle_from_dir(exe.parent_path() / "web");
  return Json{{"live", false}};
}

}  // namespace app

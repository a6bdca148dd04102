/*
 * Builds the manifest in one walk over the project: each regular file is sorted into text or
 * binary by its extension, dropped if it is of neither kind or too large, then hashed and listed.
 * The main file is worked out before the walk, because each item is compared with it. Nothing is
 * stored between calls, so every request reads and hashes the files again.
 */
#include "files/sync_manifest.hpp"

#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "files/project_assets.hpp"
#include "latex/project.hpp"
#include "latex/project_walk.hpp"
#include "latex/tool_args.hpp"

#include <system_error>

namespace files {

using state::Json;
namespace fs = std::filesystem;

namespace {

// A folder name that is not valid UTF-8 is given as an empty text; `projectRoot` still tells where
// the project is.
std::string root_name(const fs::path& root) {
  std::string name = root.filename().string();
  return state::is_valid_utf8(name) ? name : std::string();
}

// Hashed as text with invalid sequences replaced, so binary files hash like the page's text
// files do; a file that cannot be read hashes as the empty text.
std::string content_hash(const fs::path& file) {
  // Whoever compares hashes must replace invalid sequences in the same way before hashing; a hash
  // over the raw bytes of an image would not match.
  auto bytes = state::read_file_bytes_upto(file, kMaxManifestFileBytes);
  return state::sha16_hex(bytes ? state::utf8_lossy(*bytes) : std::string());
}

}  // namespace

Json handle_list_project_sync_manifest(const Json& args) {
  auto path = latex::project_pdf_arg(args);
  if (!path) return state::mcp_err(latex::kInvalidPdfPath);
  latex::LatexProject project = latex::resolve_latex_project(*path);
  // The walk and the main file's relative path both start from this canonical root, so that the
  // two paths can be compared as text for `isMain`. Without a main file below it, `mainTex` stays
  // null and no item is marked.
  fs::path root = state::canonical_path(project.root);
  Json main_tex = nullptr;
  if (project.main_tex)
    if (auto rel = latex::rel_posix(root, *project.main_tex)) main_tex = *rel;

  // In walk order (depth first, each folder as the system lists it); nothing is sorted.
  Json items = Json::array();
  latex::walk_project(root, [&](const latex::WalkEntry& e) {
    if (!e.is_regular_file()) return;
    std::string ext = e.ext_lower();
    const char* kind = latex::is_text_ext(ext) ? "text" : is_asset_ext(ext) ? "binary" : nullptr;
    if (!kind) return;
    auto facts = state::regular_file_facts(e.path.c_str());
    // Tested before content_hash, so a file over the limit is not read for its hash; one of
    // exactly 8388608 bytes is still listed.
    if (!facts || facts->size > kMaxManifestFileBytes) return;
    std::string rel = state::utf8_lossy(e.rel);
    items.push_back(Json{{"relPath", rel},
                         {"kind", kind},
                         {"ext", ext},
                         {"size", facts->size},
                         {"mtime", facts->mtime},
                         {"sha256", content_hash(e.path)},
                         {"isMain", main_tex.is_string() && main_tex.get<std::string>() == rel}});
  });
  // The count is taken before `items` is moved into the answer.
  std::string message = "Manifest has " + std::to_string(items.size()) + " file(s).";
  return state::mcp_ok(message, Json{{"projectRoot", state::path_key(root)},
                                     {"projectRootName", root_name(root)},
                                     {"mainTex", main_tex},
                                     {"items", std::move(items)}});
}

}  // namespace files

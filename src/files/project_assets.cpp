/*
 * Serves single project files as Base64 or bytes: each handler turns `path` into a project root
 * and `relPath` into a checked file, and answers with an error as soon as one step fails. Reading
 * and deleting go through existing_project_file, writing through resolve_incoming_file. The
 * helpers for incoming files also serve the clone; they are used in the order resolve, decode,
 * write, so nothing touches the disk until name and payload have passed. Only deletion needs the
 * application state, for the snapshot store.
 */
#include "files/project_assets.hpp"

#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/tool_result.hpp"
#include "latex/agent_claim.hpp"
#include "latex/others_writes.hpp"
#include "latex/tool_args.hpp"
#include "latex/write_lock.hpp"

#include <algorithm>
#include <system_error>

namespace files {

using state::Json;
namespace fs = std::filesystem;

namespace {

// Tests the first character of each part between slashes: "a/.b/c" is caught at index 2, while
// "a.b/c" passes because its dot does not begin a part.
bool has_hidden_component(std::string_view rel) {
  size_t start = 0;
  while (start <= rel.size()) {
    // After a trailing slash `start` equals the size, so the bound is tested before the character
    // is read.
    if (start < rel.size() && rel[start] == '.') return true;
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

std::string bytes_message(const std::string& verb, const std::string& rel, size_t size) {
  return verb + " asset " + rel + " (" + std::to_string(size) + " bytes).";
}

// The project of the `path` argument, which must exist.
std::optional<fs::path> project_root_arg(const Json& args) {
  auto path = latex::project_pdf_arg(args);
  if (!path) return std::nullopt;
  return latex::resolve_latex_project(*path).root;
}

// The existing file that `path` and `relPath` name, or the error answer.
state::Result<latex::ResolvedProjectFile> existing_project_file(const Json& args) {
  auto root = project_root_arg(args);
  if (!root) return state::Result<latex::ResolvedProjectFile>::fail(std::string(latex::kInvalidPdfPath));
  return latex::resolve_project_any_file(*root, latex::text_arg(args, "relPath"), PROJECT_FILE_EXTS, false);
}

}  // namespace

state::Result<std::string> decode_asset_payload(std::string_view b64) {
  using R = state::Result<std::string>;
  // Four characters carry three bytes; padding only makes the decoded size smaller.
  if (b64.size() / 4 * 3 > kMaxAssetBytes + 2) return R::fail(std::string(kAssetTooLarge));
  auto bytes = state::base64_decode(b64);
  if (!bytes) return R::fail("Invalid base64 payload.");
  // The estimate cannot see padding: 5592406 groups without any decode to 16777218 bytes, two over
  // the limit, and are caught only here.
  if (bytes->size() > kMaxAssetBytes) return R::fail(std::string(kAssetTooLarge));
  return R::ok(std::move(*bytes));
}

// The comparison is exact, so the caller passes the extension with its dot and in lower case;
// ".PNG" is not found.
bool is_asset_ext(std::string_view ext) { return std::find(ASSET_EXTS.begin(), ASSET_EXTS.end(), ext) != ASSET_EXTS.end(); }

state::Result<latex::ResolvedProjectFile> resolve_incoming_file(const fs::path& root, std::string_view rel,
                                                                std::span<const std::string_view> allowed) {
  auto file = latex::resolve_project_any_file(root, rel, allowed, true);
  // The test runs on the resolved relative path, the one that will be written and reported, rather
  // than on the text that came in.
  if (file && has_hidden_component(file->rel))
    return state::Result<latex::ResolvedProjectFile>::fail("Invalid relative path.");
  return file;
}

state::ErrorText write_incoming_file(const latex::ResolvedProjectFile& file, std::string_view bytes) {
  // Parents come first because the temporary file is created in the target's own folder.
  if (auto err = latex::create_parents_inside(file)) return err;
  return state::write_text_atomic(file.abs, bytes);
}

Json handle_read_project_asset(const Json& args) {
  auto file = existing_project_file(args);
  if (!file) return state::mcp_err(file.error());
  // The size is known before anything is read, so a huge file is never loaded.
  std::error_code ec;
  std::uintmax_t size = fs::file_size(file->abs, ec);
  if (ec) return state::mcp_err("Failed reading asset.");
  if (size > kMaxAssetBytes) return state::mcp_err(kAssetTooLarge);
  auto bytes = state::read_file_bytes_upto(file->abs, kMaxAssetBytes);
  if (!bytes) return state::mcp_err("Failed reading asset.");
  if (bytes->size() > kMaxAssetBytes) return state::mcp_err(kAssetTooLarge);  // it grew meanwhile
  // The size reported is that of the bytes read, so it matches `dataB64` even when the file
  // changed after file_size.
  return state::mcp_ok(bytes_message("Read", file->rel, bytes->size()),
                       Json{{"relPath", file->rel}, {"size", bytes->size()}, {"dataB64", state::base64_encode(*bytes)}});
}

Json handle_write_project_asset(const Json& args) {
  auto root = project_root_arg(args);
  if (!root) return state::mcp_err(latex::kInvalidPdfPath);
  // The name is checked before the payload is decoded, so a refused extension costs no decoding.
  auto file = resolve_incoming_file(*root, latex::text_arg(args, "relPath"), ASSET_EXTS);
  if (!file) return state::mcp_err(file.error());
  const state::Json* data = state::json_get(args, "dataB64");
  auto bytes = decode_asset_payload(data && data->is_string() ? data->get_ref<const std::string&>() : std::string());
  if (!bytes) return state::mcp_err(bytes.error());
  if (auto err = write_incoming_file(*file, *bytes)) return state::mcp_err(*err);
  return state::mcp_ok(bytes_message("Wrote", file->rel, bytes->size()),
                       Json{{"saved", true}, {"relPath", file->rel}, {"size", bytes->size()}});
}

Json handle_delete_project_file(state::AppState& st, const Json& args) {
  auto file = existing_project_file(args);
  if (!file) return state::mcp_err(file.error());
  const bool text = latex::is_text_ext(state::ext_lower(file->abs));
  // Taken before the text is read for the snapshot and held until the function returns, so
  // keeping, removing and noting happen under one lock.
  latex::ProjectWriteLock writing;
  // A text goes only once it is kept, under the PDF it was asked for.
  std::optional<std::string> before;
  if (text) {
    auto pdf = latex::project_pdf_arg(args);
    if (!pdf) return state::mcp_err(latex::kInvalidPdfPath);
    // A failure here returns before the removal: a text that could not be kept stays on disk.
    auto kept = latex::keep_current_text(st, *pdf, *file, "before_delete", "host");
    if (!kept) return state::mcp_err(kept.error());
    before = std::move(*kept);
  }
  std::error_code ec;
  // fs::remove reports no error for a file that is already gone, so that case is answered as
  // deleted too.
  fs::remove(file->abs, ec);
  if (ec) return state::mcp_err(ec.message());
  // Reached only after a successful removal; the last argument says that no text is left. Assets
  // are neither kept nor noted.
  if (text) latex::note_others_write(file->abs, before, std::nullopt);
  return state::mcp_ok("Deleted " + file->rel + ".", Json{{"deleted", true}, {"relPath", file->rel}});
}

}  // namespace files

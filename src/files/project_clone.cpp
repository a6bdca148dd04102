#include "files/project_clone.hpp"

#include "core/ids.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "files/pdf_tools.hpp"
#include "files/placeholder_pdf.hpp"
#include "files/project_assets.hpp"
#include "latex/compile.hpp"
#include "latex/project.hpp"

#include <algorithm>
#include <system_error>

namespace files {

using state::Json;
namespace fs = std::filesystem;

namespace {

std::string main_tex_arg(const Json& args) {
  std::string main = state::trim_unicode(state::json_string_or(args, "mainTex"));
  return main.empty() ? "main.tex" : main;
}

// The main file's name with ".pdf": TeX writes its PDF into the folder it runs in, so a
// main file in a subfolder still gives a PDF directly in the project folder.
std::string pdf_name_for(std::string main_tex) {
  std::replace(main_tex.begin(), main_tex.end(), '\\', '/');
  fs::path last = fs::path(main_tex).filename();
  if (last.empty() || last == "." || last == "..") return "main.pdf";
  return last.replace_extension(".pdf").string();
}

// The main file as a checked project path; an absolute path or one leading out of the folder
// is no main file at all.
std::optional<std::string> checked_main_tex(const fs::path& folder, std::string main_tex) {
  std::replace(main_tex.begin(), main_tex.end(), '\\', '/');
  if (state::starts_with(main_tex, "/")) return std::nullopt;
  auto file = latex::resolve_project_any_file(folder, main_tex, latex::TEXT_EXTS, false);
  if (!file) return std::nullopt;
  return file->rel;
}

void write_text_files(const fs::path& folder, const Json& text_files) {
  if (!text_files.is_object()) return;
  for (const auto& [rel, text] : text_files.items()) {
    if (!text.is_string()) continue;
    auto file = resolve_incoming_file(folder, rel, latex::TEXT_EXTS);
    if (!file) continue;
    if (latex::create_parents_inside(*file)) continue;
    state::write_text_atomic(file->abs, text.get_ref<const std::string&>());
  }
}

// After the texts, so an asset and a text of the same name leave the asset's bytes.
void write_binary_assets(const fs::path& folder, const Json& assets) {
  if (!assets.is_array()) return;
  for (const Json& asset : assets) {
    auto rel = state::json_string(asset, "relPath");
    auto data = state::json_string(asset, "dataB64");
    if (!rel || !data) continue;
    auto file = resolve_incoming_file(folder, *rel, PROJECT_FILE_EXTS);
    if (!file) continue;
    auto bytes = state::base64_decode(*data);
    if (!bytes) continue;
    write_incoming_file(*file, *bytes);
  }
}

std::string placeholder_title_for(const fs::path& folder) {
  std::string name = folder.filename().string();
  if (name.empty() || !state::is_valid_utf8(name)) name = "Project";
  return "Cloned Project: " + name;
}

}  // namespace

Json handle_init_collab_project_folder(state::AppState& st, const Json& args) {
  auto folder = state::normalize_raw_path(args, "folderPath");
  if (!folder) return state::mcp_err("Missing folderPath");
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return state::mcp_err(ec.message());
  fs::path root = state::canonical_path(*folder);
  const std::string main_tex = main_tex_arg(args);

  if (const Json* text_files = state::json_get(args, "textFiles")) write_text_files(root, *text_files);
  if (const Json* assets = state::json_get(args, "binaryAssets")) write_binary_assets(root, *assets);

  const fs::path pdf = root / pdf_name_for(main_tex);
  bool compiled_native = false;
  if (auto main_rel = checked_main_tex(root, main_tex)) {
    latex::CompileResult result = latex::compile_project_latex(pdf, "auto", *main_rel);
    compiled_native = result.ok && state::is_file(pdf);
  }
  if (!state::is_file(pdf)) write_minimal_placeholder_pdf(pdf, placeholder_title_for(*folder));

  Json opened = handle_open_pdf(st, Json{{"path", state::path_key(pdf)}});
  Json result = opened.contains("structuredContent") ? opened["structuredContent"] : Json::object();
  if (result.is_object()) {
    result["folderPath"] = state::path_key(root);
    result["mainTex"] = main_tex;
    result["compiledNative"] = compiled_native;
  }
  return state::bare_ok(std::move(result));
}

}  // namespace files

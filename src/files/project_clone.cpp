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
#include "latex/agent_claim.hpp"
#include "latex/others_writes.hpp"
#include "latex/project.hpp"
#include "latex/snapshots.hpp"
#include "latex/write_lock.hpp"

#include <algorithm>
#include <map>
#include <system_error>
#include <vector>

namespace files {

using state::Json;
namespace fs = std::filesystem;

namespace {

// How many of the files a clone would replace the confirmation names.
constexpr size_t kListedReplacements = 50;

constexpr std::string_view kCloneReason = "before_clone";
constexpr std::string_view kCloneAuthor = "collab";
const std::string kAgentAtWork =
    "An AI agent is working in this folder. Wait until it has finished, then clone again.";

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

// One file the clone writes: what the room sent, at a checked place in the folder.
struct PlannedWrite {
  latex::ResolvedProjectFile file;
  std::string bytes;
};

// Texts first, then assets, so an asset and a text of the same name leave the asset's bytes.
// Entries whose name or payload is refused are left out without a word.
std::vector<PlannedWrite> planned_writes(const fs::path& folder, const Json& args) {
  std::vector<PlannedWrite> out;
  if (const Json* texts = state::json_get(args, "textFiles"); texts && texts->is_object()) {
    for (const auto& [rel, text] : texts->items()) {
      if (!text.is_string()) continue;
      auto file = resolve_incoming_file(folder, rel, latex::TEXT_EXTS);
      if (file) out.push_back({std::move(*file), text.get<std::string>()});
    }
  }
  if (const Json* assets = state::json_get(args, "binaryAssets"); assets && assets->is_array()) {
    for (const Json& asset : *assets) {
      auto rel = state::json_string(asset, "relPath");
      auto data = state::json_string(asset, "dataB64");
      if (!rel || !data) continue;
      auto file = resolve_incoming_file(folder, *rel, PROJECT_FILE_EXTS);
      if (!file) continue;
      auto bytes = decode_asset_payload(*data);  // the bound the asset tools keep
      if (bytes) out.push_back({std::move(*file), std::move(*bytes)});
    }
  }
  return out;
}

// The existing files among the planned writes whose bytes would change, each once by its
// relative path, with what they hold now; a file that cannot be read is listed with nothing.
std::map<std::string, std::optional<std::string>> replaced_files(const std::vector<PlannedWrite>& writes) {
  std::map<std::string, std::string> last_bytes;  // the bytes each file ends with
  for (const PlannedWrite& w : writes) last_bytes[w.file.rel] = w.bytes;
  std::map<std::string, std::optional<std::string>> replaced;
  for (const PlannedWrite& w : writes) {
    if (replaced.count(w.file.rel)) continue;
    auto now = latex::existing_file_bytes(w.file.abs);
    if (!now) replaced.emplace(w.file.rel, std::nullopt);
    else if (*now && **now != last_bytes[w.file.rel]) replaced.emplace(w.file.rel, std::move(**now));
  }
  return replaced;
}

bool folder_holds_anything(const fs::path& folder) {
  std::error_code ec;
  return state::is_dir(folder) && !fs::is_empty(folder, ec);
}

// The answer that asks the page to confirm: nothing has been written.
Json confirmation_needed(const fs::path& folder, const std::map<std::string, std::optional<std::string>>& replaced) {
  Json names = Json::array();
  for (const auto& [rel, _] : replaced) {
    if (names.size() == kListedReplacements) break;
    names.push_back(rel);
  }
  return state::mcp_err("The folder is not empty: confirm to clone into it.",
                        Json{{"needsConfirmation", true},
                             {"folderPath", state::path_key(folder)},
                             {"replacedFiles", std::move(names)},
                             {"replacedCount", replaced.size()}});
}

// Each file written on its own under the project write lock, never beside an agent at work;
// a text it replaces is kept as a snapshot first, and a file that cannot be read, or whose
// text could not be kept, is not written. Gives the files left as they were, with why.
Json write_planned(state::AppState& st, const fs::path& root, const fs::path& pdf,
                   const std::vector<PlannedWrite>& writes) {
  // The texts it replaces kept in one write of the store first; each is checked again as it
  // is replaced.
  std::vector<latex::SnapshotText> texts;
  for (const auto& [rel, bytes] : replaced_files(writes))
    if (bytes && latex::is_text_ext(state::ext_lower(rel))) texts.push_back({rel, *bytes});
  (void)latex::keep_in_snapshots(st, pdf, texts, kCloneReason, kCloneAuthor);

  Json not_written = Json::array();
  auto refuse = [&](const PlannedWrite& w, const std::string& why) {
    not_written.push_back(Json{{"relPath", w.file.rel}, {"reason", why}});
  };
  std::map<std::string, size_t> last_write;  // a file named twice gets only its last bytes
  for (size_t i = 0; i < writes.size(); ++i) last_write[writes[i].file.rel] = i;
  for (size_t i = 0; i < writes.size(); ++i) {
    const PlannedWrite& w = writes[i];
    if (last_write[w.file.rel] != i) continue;
    latex::ProjectWriteLock writing;
    if (latex::AgentFolderClaim::held_over(root)) {
      refuse(w, kAgentAtWork);
      continue;
    }
    auto now = latex::read_current_text(w.file);
    if (!now) {
      refuse(w, now.error());
      continue;
    }
    if (*now && **now == w.bytes) continue;
    if (*now && latex::is_text_ext(state::ext_lower(w.file.abs)))
      if (auto err = latex::keep_text(st, pdf, w.file, **now, kCloneReason, kCloneAuthor)) {
        refuse(w, *err);
        continue;
      }
    if (auto err = write_incoming_file(w.file, w.bytes)) refuse(w, *err);
  }
  return not_written;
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
  // A folder that already holds something may be someone's project, and the room chooses
  // the names: nothing is written there until the author has said yes.
  const bool confirmed = state::json_bool(args, "confirmReplace") == true;
  if (folder_holds_anything(*folder) && !confirmed) {
    fs::path root = state::canonical_path(*folder);
    return confirmation_needed(root, replaced_files(planned_writes(root, args)));
  }
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return state::mcp_err(ec.message());
  fs::path root = state::canonical_path(*folder);
  const std::string main_tex = main_tex_arg(args);
  const fs::path pdf = root / pdf_name_for(main_tex);

  if (latex::AgentFolderClaim::held_over(root)) return state::mcp_err(kAgentAtWork);
  Json not_written = write_planned(st, root, pdf, planned_writes(root, args));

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
    if (!not_written.empty()) result["notWritten"] = std::move(not_written);
  }
  return state::bare_ok(std::move(result));
}

}  // namespace files

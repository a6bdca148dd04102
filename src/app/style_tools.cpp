#include "app/style_tools.hpp"

#include "ai/settings.hpp"
#include "ai/style_prompt_runner.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "latex/project.hpp"
#include "latex/text_files.hpp"
#include "platform/dialogs.hpp"
#include "styles/agent_sync.hpp"
#include "styles/assist_job.hpp"
#include "styles/library.hpp"
#include "styles/list_payload.hpp"
#include "styles/managed_block.hpp"
#include "styles/project_mirror.hpp"
#include "styles/upsert.hpp"

#include <array>
#include <mutex>
#include <string_view>

namespace app {

using state::Json;
namespace fs = std::filesystem;

namespace {

// The extensions the import dialog offers; a path the page names is taken only with one of
// them, so a page cannot make any file on the disk (a key, a configuration) a style that
// then travels into every prompt and every agent's instruction file.
constexpr std::array<std::string_view, 3> kImportExts = {"md", "markdown", "txt"};

bool has_import_ext(const fs::path& path) {
  std::string ext = state::ext_lower(path);
  for (std::string_view e : kImportExts)
    if (ext == "." + std::string(e)) return true;
  return false;
}

std::string utf8_name_or(const fs::path& name, std::string_view fallback) {
  std::string text = name.string();
  return !text.empty() && state::is_valid_utf8(text) ? text : std::string(fallback);
}

// A skill file (SKILL.md) is named after its folder; any other file after its stem.
std::string import_name_hint(const fs::path& file) {
  std::string name = file.filename().string();
  if (state::is_valid_utf8(name) && name.size() == 8 && state::iequals_ascii(name, "skill.md"))
    return utf8_name_or(file.parent_path().filename(), "skill");
  return utf8_name_or(file.stem(), "imported-style");
}

bool is_collaborator(const Json& args) {
  std::string author = state::ascii_lower(state::trim_unicode(state::json_string_or(args, "author", "host")));
  return author == "collab" || author == "guest";
}

}  // namespace

Json tool_import_writing_style_dialog(const state::SharedState& st, const Json& args) {
  std::optional<fs::path> source = state::normalize_raw_path(args, "skillPath");
  if (!source || !state::is_file(*source) || !has_import_ext(*source)) {
    platform::DialogRequest request;
    request.title = "Import Writing Style Markdown (.md) \u2014 Tavrin";
    request.filters = {{"Markdown / Skill", {"md", "markdown", "txt"}}};
    source = st->dialogs->open_file(request);
    if (!source) return state::bare_ok(Json{{"cancelled", true}});
  }
  auto text = state::read_text_file(*source);
  if (!text) return state::bare_err("Failed reading " + state::path_text(*source) + ": " + text.error());
  if (state::is_blank(*text)) return state::bare_err("Selected Markdown file is empty.");
  const std::string hint = import_name_hint(*source);
  const std::string title = styles::derive_title_from_markdown(*text, hint);
  const std::string source_desc = "Imported from " + state::path_key(*source);

  std::lock_guard lock(st->store_lock);
  // An import never replaces a style: the name's id is asked for only while it is free.
  std::optional<std::string> requested;
  if (std::string id = styles::safe_style_id(hint); !id.empty()) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(styles::style_md_path(st->data_dir, id), ec))) requested = id;
  }
  std::string content = styles::upsert_managed_style_block(*text, std::nullopt);
  if (state::is_blank(content)) content = *text;
  auto saved = styles::upsert_style_profile(st->data_dir, requested, title, content, true, source_desc);
  if (!saved) return state::bare_err(saved.error());
  styles::maybe_auto_sync_external_ais(st->data_dir);
  Json payload = styles::enrich_styles_payload(st->data_dir);
  payload["imported"] = true;
  payload["profile"] = saved->profile;
  payload["content"] = saved->content;
  return state::bare_ok(std::move(payload));
}

Json tool_sync_style_to_project_editor(const state::SharedState& st, const Json& args) {
  const std::string id = styles::safe_style_id(state::json_string_or(args, "id"));
  if (id.empty()) return state::bare_err("Select a style profile first.");
  const fs::path library_file = styles::style_md_path(st->data_dir, id);
  if (!state::is_file(library_file)) return state::bare_err("Style Markdown file not found.");

  std::optional<fs::path> anchor = state::normalize_raw_path(args, "path");
  if (!anchor || !state::path_exists(*anchor)) {
    anchor.reset();
    auto current = st->current_pdf.lock();
    if (*current && state::path_exists(**current)) anchor = fs::path(**current);
  }
  if (!anchor) return state::bare_err("请先打开一个 LaTeX 项目或 PDF，才能在中间代码栏打开编辑。");
  const fs::path root = state::is_dir(*anchor) ? state::canonical_path(*anchor)
                                               : state::canonical_path(latex::resolve_latex_project(*anchor).root);

  // The copy goes through the project's path check: a `styles` link in a cloned project
  // must not carry the write out of it.
  static constexpr std::array<std::string_view, 1> kMd = {".md"};
  const std::string rel = styles::project_copy_rel_path(id);
  auto file = latex::resolve_project_any_file(root, rel, kMd, true);
  if (!file) return state::bare_err(file.error());
  (void)latex::create_parents_inside(*file);  // a failure shows at the write
  auto text = state::read_text_file(library_file);
  if (auto err = state::write_text_atomic(file->abs, text ? *text : "")) return state::bare_err(*err);
  return state::bare_ok(Json{{"synced", true}, {"relPath", rel}, {"absPath", state::path_key(file->abs)}});
}

Json tool_start_style_ai_assist(state::SharedState st, const Json& args) {
  // The agent time limit of the settings holds for the style job's agent runs too.
  const auto limit = ai::agent_run_time_limit(ai::load_ai_config(st->data_dir));
  return styles::handle_start_style_ai_assist(std::move(st), args, &ai::run_style_synthesis_prompt, limit);
}

Json tool_write_tex_file(state::AppState& st, const Json& args) {
  Json answer = latex::handle_write_tex_file(st, args);
  const Json* saved = state::json_get(answer, "structuredContent");
  if (!saved || state::json_bool(*saved, "saved") != true || state::json_bool(answer, "isError") == true) return answer;
  // A collaborator's save must not rewrite the user's library, and through it the global
  // instruction files of every agent on the machine.
  if (is_collaborator(args)) return answer;
  styles::maybe_mirror_project_style_edit(st.data_dir, state::json_string_or(*saved, "relPath"),
                                          state::json_string_or(args, "content"));
  return answer;
}

}  // namespace app

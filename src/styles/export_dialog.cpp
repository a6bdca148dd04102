/*
 * Writes a style's Markdown to a path chosen in the save dialog. The content is settled first,
 * from the page or the library file, so the dialog opens only when there is something to save.
 * Then a file name is proposed, and the trimmed text is written with one final newline.
 */
#include "styles/export_dialog.hpp"

#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "platform/dialogs.hpp"
#include "styles/library.hpp"

namespace styles {

using state::Json;

std::string export_file_name(const Json& args, std::string_view safe_id) {
  const Json* name = state::json_get(args, "name");
  // A `name` that is a text wins even when blank, and then ends as `writing-style` rather than the
  // id.
  std::string proposed = state::trim_unicode(name && name->is_string() ? name->get<std::string>() : std::string(safe_id));
  // Going byte by byte works in UTF-8, as these ASCII values do not occur inside longer
  // characters; `a/b: c` becomes `a_b_ c`.
  for (char& c : proposed)
    if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  // Trimmed again because the cut can end on a space.
  proposed = state::trim_unicode(state::utf8_prefix(proposed, 60));
  if (proposed.empty()) proposed = "writing-style";
  return proposed + ".md";
}

Json handle_export_writing_style_dialog(state::AppState& st, const Json& args) {
  const std::string id = safe_style_id(state::json_string_or(args, "id"));
  std::string content = state::json_string_or(args, "content");
  if (state::is_blank(content)) {
    if (id.empty()) return state::bare_err("No style selected to export.");
    auto text = state::read_text_file(style_md_path(st.data_dir, id));
    // An unreadable file becomes empty text and is reported by the check below.
    content = text ? *text : "";
  }
  if (state::is_blank(content)) return state::bare_err("Style content is empty.");

  platform::DialogRequest request;
  request.title = "Export Writing Style Markdown (.md) \u2014 Tavrin";
  request.filters = {{"Markdown", {"md"}}};
  request.default_name = export_file_name(args, id);
  auto chosen = st.dialogs->save_file(request);
  if (!chosen) return state::bare_ok(Json{{"cancelled", true}});
  if (auto err = state::write_text_atomic(*chosen, state::trim_unicode(content) + "\n")) return state::bare_err(*err);
  return state::bare_ok(Json{{"exported", true}, {"savedPath", state::path_key(*chosen)}});
}

}  // namespace styles

/*
 * Turns a request's arguments, or failing those the application's open folder and PDF, into a pair
 * of project root and target document. Candidates are first reduced to canonical paths that exist
 * on disk, then one shared rule combines folder and document, so both sources are judged alike.
 * The remaining functions build the answers for a request without a project and add the project's
 * fields to an answer.
 */
#include "ai/chat_root.hpp"

#include "ai/job_status.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "files/pdf_entry.hpp"

namespace ai {
namespace {

std::optional<fs::path> existing_dir(std::optional<fs::path> p) {
  if (p && state::is_dir(*p)) return state::canonical_path(*p);
  return std::nullopt;
}

// Unlike existing_dir this accepts files and folders alike, so a document may itself be a project
// folder.
std::optional<fs::path> existing_path(std::optional<fs::path> p) {
  if (p && state::path_exists(*p)) return state::canonical_path(*p);
  return std::nullopt;
}

// A document on its own: a folder is its own project; a file belongs to the project of
// the folder that holds it (the LaTeX project rule; its main-file search is not needed
// here, and would walk the folder on every conversation request).
ChatRoot single_document(const fs::path& doc) {
  fs::path d = state::canonical_path(doc);
  if (state::is_dir(d)) return {d, d};
  fs::path parent = d.has_parent_path() && d.parent_path() != d ? d.parent_path() : fs::path(".");
  return {state::canonical_path(parent), d};
}

// The folder is the root only while it holds the document; otherwise the document wins. With
// folder /w, document /w/a/b.pdf gives root /w, but /x/b.pdf gives root /x.
std::optional<ChatRoot> from_folder_and_document(const std::optional<fs::path>& folder,
                                                 const std::optional<fs::path>& doc) {
  if (folder) {
    if (!doc) return ChatRoot{*folder, *folder};
    if (is_path_inside_dir(*doc, *folder)) return ChatRoot{*folder, *doc};
  }
  if (doc) return single_document(*doc);
  return std::nullopt;
}

}  // namespace

std::optional<ChatRoot> resolve_project_chat_root(state::AppState& st, const Json& args) {
  bool named = state::json_get(args, "path") || state::json_get(args, "workspaceRoot");
  auto ws = existing_dir(state::normalize_raw_path(args, "workspaceRoot"));
  auto p = existing_path(state::normalize_raw_path(args, "path"));
  // One usable argument is enough: a workspaceRoot that is missing or not a folder is ignored when
  // path exists.
  if (ws || p) return from_folder_and_document(ws, p);
  // Arguments that name something, even blank, never fall back to what is open.
  if (named) return std::nullopt;
  std::optional<std::string> open_folder = st.workspace_folder.get();
  std::optional<std::string> open_pdf = st.current_pdf.get();
  // The open folder or PDF may have been deleted or moved since it was opened; it then counts as
  // not open.
  auto folder = existing_dir(open_folder ? std::optional<fs::path>(*open_folder) : std::nullopt);
  auto pdf = existing_path(open_pdf ? std::optional<fs::path>(*open_pdf) : std::nullopt);
  return from_folder_and_document(folder, pdf);
}

bool is_path_inside_dir(const fs::path& path, const fs::path& dir) {
  return files::path_key_inside(state::path_key(path), state::path_key(dir));
}

Json no_project_response(state::AppState& st) {
  Json s{{"noProject", true}, {"title", "AI Chat"}};
  for (const char* key : {"projectFolder", "projectName", "chatStoragePath", "path", "threadId", "activeThreadId",
                          "agyConversationId"})
    s[key] = "";
  for (const char* key : {"messages", "replyNotes", "threads"}) s[key] = Json::array();
  s["job"] = job_status_value(st, std::nullopt);
  s["runningThreadIds"] = running_thread_ids(st);
  return state::bare_ok(std::move(s));
}

Json no_project_error(Json extra) {
  // Keys can only be set on an object, so any other value is replaced by an empty one.
  if (!extra.is_object()) extra = Json::object();
  extra["noProject"] = true;
  return state::bare_err("Please open a PDF or LaTeX project folder first.", std::move(extra));
}

void add_project_fields(Json& answer, const fs::path& root, const fs::path& chats) {
  std::string name = root.filename().string();
  answer["projectFolder"] = state::path_key(root);
  // The filename is empty for a root such as "/", and JSON text must be UTF-8; in both cases the
  // path key stands in.
  answer["projectName"] = (!name.empty() && state::is_valid_utf8(name)) ? name : state::path_key(root);
  answer["chatStoragePath"] = state::path_key(chats);
}

}  // namespace ai

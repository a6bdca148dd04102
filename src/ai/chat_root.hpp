// Which project a conversation request is about, and the answers for a request about none.
// A request names its project only through the document the page shows (`path`) and the
// open workspace folder (`workspaceRoot`); without either key the application's open
// folder and current PDF decide.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <optional>

namespace ai {

namespace fs = std::filesystem;
using state::Json;

struct ChatRoot {
  fs::path root;    // canonical: the folder that holds .tavrin
  fs::path target;  // canonical: the document a new conversation is attached to, or root itself
};

// Takes the workspace-folder and current-PDF locks one after the other, each for a copy,
// and never ai_store_lock.
std::optional<ChatRoot> resolve_project_chat_root(state::AppState& st, const Json& args);

// Whether `path` is `dir` or lies below it, both made canonical. Paths compare exactly
// here: the file systems of this platform tell letter case apart.
bool is_path_inside_dir(const fs::path& path, const fs::path& dir);

// The bare answer of a reading tool without a project (noProject true, empty fields, the
// active job). Takes the jobs lock; call it without ai_store_lock.
Json no_project_response(state::AppState& st);
// The failure of a tool that must have a project, with the tool's own keys added.
Json no_project_error(Json extra = Json::object());
// projectFolder, projectName, chatStoragePath merged into `answer`.
void add_project_fields(Json& answer, const fs::path& root, const fs::path& chats);

}  // namespace ai

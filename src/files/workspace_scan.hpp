// What the file tree shows of a workspace folder: its PDFs and its project text files.
#pragma once

#include "core/json.hpp"

#include <filesystem>

namespace files {

struct WorkspaceListing {
  state::Json pdfs = state::Json::array();       // PdfEntry, newest first
  state::Json tex_files = state::Json::array();  // WorkspaceTexEntry, nearest the folder first
};

// Never fails: whatever cannot be read is left out.
WorkspaceListing scan_workspace_folder(const std::filesystem::path& folder);

}  // namespace files

/*
 * Makes the JSON entry for one PDF from its path and file facts, and decides from path text alone
 * whether one path lies under another.
 */
#include "files/pdf_entry.hpp"

#include "core/clock.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace files {

std::string file_name_or(const fs::path& path, std::string fallback) {
  std::string name = path.filename().string();
  // JSON text has to be UTF-8, while a file name may hold other bytes.
  if (name.empty() || !state::is_valid_utf8(name)) return fallback;
  return name;
}

state::Json make_pdf_entry(const fs::path& canonical, const FileFacts& facts, std::string label) {
  return state::Json{{"path", state::path_text(canonical)},
                     {"name", file_name_or(canonical, "")},
                     {"size", facts.size},
                     {"mtime", facts.mtime},
                     {"label", std::move(label)}};
}

std::string comparison_key(const fs::path& path) { return state::path_text(path); }

bool path_key_inside(std::string_view file, std::string_view folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  if (folder.empty() || !state::starts_with(file, folder)) return false;
  if (file.size() == folder.size()) return true;
  // A shared prefix is not enough: for folder "/a/b", the file "/a/bc" goes on with 'c' and is
  // outside, while "/a/b/c" goes on with '/' and is inside.
  char next = file[folder.size()];
  return next == '/' || next == '\\';
}

}  // namespace files

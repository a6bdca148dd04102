#include "files/pdf_entry.hpp"

#include "core/clock.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace files {

std::optional<FileFacts> regular_file_facts(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  FileFacts facts;
  facts.size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  fs::file_time_type time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  facts.mtime = state::mtime_f64(time);
  return facts;
}

std::string file_name_or(const fs::path& path, std::string fallback) {
  std::string name = path.filename().string();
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
  char next = file[folder.size()];
  return next == '/' || next == '\\';
}

}  // namespace files

#include "latex/project_walk.hpp"

#include <array>
#include <system_error>

namespace latex {

namespace fs = std::filesystem;

bool is_project_skip_dir(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kSkipped = {"node_modules", "__pycache__", "venv",
                                                                "target",       "dist",        "dist-web"};
  if (!name.empty() && name.front() == '.') return true;
  for (auto s : kSkipped)
    if (name == s) return true;
  return false;
}

namespace {

void walk_folder(const fs::path& folder, const std::function<void(const WalkEntry&)>& visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    std::error_code sec;
    fs::file_status st = it->symlink_status(sec);
    if (sec) continue;
    bool regular = fs::is_regular_file(st);
    visit(WalkEntry{path, regular});
    if (fs::is_directory(st) && !is_project_skip_dir(path.filename().string())) walk_folder(path, visit);
  }
}

}  // namespace

void walk_project(const fs::path& root, const std::function<void(const WalkEntry&)>& visit) {
  walk_folder(root, visit);
}

}  // namespace latex

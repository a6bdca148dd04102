/*
 * Finds the real file behind a path by following its symbolic links, then replaces that file
 * atomically, so the rename lands on the target and the links stay.
 */
#include "styles/instruction_files.hpp"

#include "core/documents.hpp"

#include <sys/stat.h>

#include <system_error>

namespace styles {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinkHops = 40;

}  // namespace

fs::path link_target(const fs::path& path) {
  fs::path p = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) break;
    // A relative link counts from the folder holding it: /h/a pointing to d/b gives /h/d/b.
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p;
}

state::ErrorText write_instruction_file(const fs::path& path, std::string_view text) {
  const fs::path target = link_target(path);
  struct stat st {};
  std::optional<unsigned> mode;
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  return state::write_text_atomic(target, text, mode);
}

}  // namespace styles

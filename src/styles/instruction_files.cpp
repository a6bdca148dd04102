#include "styles/instruction_files.hpp"

#include "core/ids.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace styles {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinkHops = 40;

std::string errno_text(int err) { return std::generic_category().message(err); }

}  // namespace

fs::path link_target(const fs::path& path) {
  fs::path p = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) break;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p;
}

state::ErrorText write_instruction_file(const fs::path& path, std::string_view text) {
  const fs::path target = link_target(path);
  std::error_code ec;
  if (!target.parent_path().empty()) fs::create_directories(target.parent_path(), ec);
  if (ec) return ec.message();

  struct stat st {};
  const bool keep_mode = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const fs::path tmp = target.parent_path() / (target.filename().string() + ".tmp_" + state::uuid_hex_prefix(6));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno_text(errno);
  auto fail = [&](int err) -> state::ErrorText {
    ::close(fd);
    ::unlink(tmp.c_str());
    return errno_text(err);
  };
  if (keep_mode && ::fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
  for (std::string_view rest = text; !rest.empty();) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return errno_text(err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return errno_text(err);
  }
  return std::nullopt;
}

}  // namespace styles

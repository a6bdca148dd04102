/*
 * Writes and reads whole files, substitutes tokens in text, and makes scratch folders that are
 * deleted at a normal exit. The folder maker alone keeps state between calls: a list of what it
 * made, which one exit handler walks.
 */
#include "fuzz_files.hpp"

#include "core/paths.hpp"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace fuzz_support {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out && path.has_parent_path()) {  // the folder is made only when the first try fails
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // A successful open clears the failure left by the first try, so the write below goes through.
    out.open(path, std::ios::binary | std::ios::trunc);
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string replaced(std::string text, std::string_view token, std::string_view by) {
  // The search resumes after the inserted text, so a `by` that contains the token is not expanded
  // again: "a" replaced by "aa" turns "aba" into "aabaa".
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size()))
    text.replace(at, token.size(), by);
  return text;
}

fs::path scratch_folder(const char* name) {
  static std::mutex lock;
  static std::vector<fs::path> made;
  std::error_code ec;
  std::vector<fs::path> parents;
  if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) parents.push_back("/dev/shm");
  parents.push_back(fs::temp_directory_path(ec));
  for (const fs::path& parent : parents) {
    std::string pattern = (parent / (std::string("ostri-fuzz-") + name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) continue;  // a full or read-only /dev/shm: try the next
    fs::path folder = state::canonical_path(pattern);
    std::lock_guard guard(lock);
    // Registered with the first folder only, since the handler walks the whole list. An abort
    // skips exit handlers, which is why a failed CHECK leaves its folder behind.
    if (made.empty())
      std::atexit([] {
        std::error_code ignored;
        for (const fs::path& p : made) fs::remove_all(p, ignored);
      });
    made.push_back(folder);
    return folder;
  }
  std::fprintf(stderr, "fuzz: no scratch folder for %s\n", name);
  std::abort();
}

}  // namespace fuzz_support

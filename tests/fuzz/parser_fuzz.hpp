// What the parser targets share: a property check that names itself, small files written
// fast, and one scratch folder per process.
#pragma once

#include "core/paths.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// A broken property names itself before the abort that libFuzzer reports.
#define CHECK(cond)                                                                   \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

namespace parser_fuzz {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every `token` in `text` replaced by `by` (a harness's stand-in for a path it made).
inline std::string replaced(std::string text, std::string_view token, const std::string& by) {
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size()))
    text.replace(at, token.size(), by);
  return text;
}

// A new folder in memory (/dev/shm when there is one, as files are written on every run),
// canonical, removed when the process ends normally.
inline std::filesystem::path scratch_folder(const char* name) {
  namespace fs = std::filesystem;
  static fs::path made;
  std::error_code ec;
  fs::path parent = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (parent / (std::string("ostri-fuzz-") + name + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) std::abort();
  made = state::canonical_path(pattern);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(made, ignored);
  });
  return made;
}

}  // namespace parser_fuzz

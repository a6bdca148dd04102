// What every fuzz target shares: a property check that names itself, small files written
// fast, and one scratch folder per process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

namespace fuzz_support {

// Writes `bytes` as the whole file, making its folder when there is none yet.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The whole file, or "" when it cannot be read.
std::string file_text(const std::filesystem::path& path);

// Every `token` in `text` replaced by `by` (a harness's stand-in for a path it made).
std::string replaced(std::string text, std::string_view token, std::string_view by);

// A new canonical folder named ostri-fuzz-NAME-XXXXXX, in memory (/dev/shm) when that is
// there and writable, as every input writes files, else in the temporary folder. It goes at a
// normal exit; after a finding it stays, to be looked at.
std::filesystem::path scratch_folder(const char* name);

}  // namespace fuzz_support

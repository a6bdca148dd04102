// A raw answer handed out piece by piece as its receiver takes it (the web view, the test
// host's HTTP server), so that a large PDF is read from its file as it goes out and never
// held whole a second time.
#pragma once

#include "core/paths.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace app {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The whole length, known before the first piece.
  virtual std::uint64_t size() const = 0;
  // Copies up to `n` of the next bytes into `out`: 0 once all `size()` bytes are out; the
  // system's text when the file cannot be read or ends before `size()`.
  virtual state::Result<size_t> read(char* out, size_t n) = 0;
};

// How much a file source reads from its file at a time.
inline constexpr size_t kFilePieceBytes = 256 * 1024;

std::shared_ptr<ByteSource> bytes_source(std::string bytes);

// Opens a file and reads its first piece at once, so that a file that cannot be read fails
// here, with the system's text, before anything is answered. A folder is refused.
state::Result<std::shared_ptr<ByteSource>> open_file_source(const state::fs::path& path);

// Everything a source still holds, for receivers that want it whole (the batch host).
state::Result<std::string> drain(ByteSource& source);

}  // namespace app

// A raw answer handed out piece by piece as its receiver takes it (the web view, the test
// host's HTTP server), so that a large PDF is read from its file as it goes out and never
// held whole a second time.
#pragma once

#include "core/paths.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

// Which bytes of a file to hand out, and which version of the file they must come from.
struct FileSlice {
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> length;  // to the end of the file when absent
  // The size and modification time the reader already knows (from stat_pdf_meta): a file
  // that no longer has them is refused, so two versions of a file are never joined.
  std::optional<std::uint64_t> expect_size;
  std::optional<double> expect_mtime;
};

// The text a refused version check fails with.
inline constexpr const char* kFileChangedText = "PDF changed";

// Opens a file and reads its first piece at once, so that a file that cannot be read fails
// here, with the system's text, before anything is answered. A folder is refused. A slice
// past the end is empty; one that runs past the end stops there.
state::Result<std::shared_ptr<ByteSource>> open_file_source(const state::fs::path& path, const FileSlice& slice = {});

// Everything a source still holds, for receivers that want it whole (the batch host).
state::Result<std::string> drain(ByteSource& source);

}  // namespace app

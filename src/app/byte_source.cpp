#include "app/byte_source.hpp"

#include "core/clock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace app {
namespace {

using state::Result;

std::string errno_text(int err) { return std::generic_category().message(err); }

class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<size_t> read(char* out, size_t n) override {
    size_t take = std::min(n, bytes_.size() - at_);
    std::memcpy(out, bytes_.data() + at_, take);
    at_ += take;
    return Result<size_t>::ok(take);
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

// One buffer of one piece: what the file gave last, handed out until it is used up. A
// receiver that asks for a whole piece or more is given it straight from the file.
class FileSource : public ByteSource {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t size() const override { return size_; }

  // The first piece, read before anything is answered.
  state::ErrorText fill_first() {
    buffer_.resize(static_cast<size_t>(std::min<std::uint64_t>(size_, kFilePieceBytes)));
    auto got = read_file(buffer_.data(), buffer_.size());
    if (!got) return got.error();
    buffer_.resize(*got);
    return std::nullopt;
  }

  Result<size_t> read(char* out, size_t n) override {
    if (n == 0 || sent_ >= size_) return Result<size_t>::ok(0);
    n = static_cast<size_t>(std::min<std::uint64_t>(n, size_ - sent_));
    if (at_ == buffer_.size()) {
      if (n >= kFilePieceBytes) return count(read_file(out, n));
      buffer_.resize(static_cast<size_t>(std::min<std::uint64_t>(size_ - read_, kFilePieceBytes)));
      auto got = read_file(buffer_.data(), buffer_.size());
      if (!got) return got;
      buffer_.resize(*got);
      at_ = 0;
    }
    size_t take = std::min(n, buffer_.size() - at_);
    std::memcpy(out, buffer_.data() + at_, take);
    at_ += take;
    return count(Result<size_t>::ok(take));
  }

 private:
  // Up to `n` bytes from the file, as many reads as it takes; a file that ends before its
  // size is a failure, since the receiver was promised `size_` bytes.
  Result<size_t> read_file(char* out, size_t n) {
    size_t done = 0;
    while (done < n) {
      ssize_t got = ::read(fd_, out + done, n - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Result<size_t>::fail(errno_text(errno));
      if (got == 0) return Result<size_t>::fail("the file ended before its " + std::to_string(size_) + " bytes");
      done += static_cast<size_t>(got);
    }
    read_ += done;
    return Result<size_t>::ok(done);
  }

  Result<size_t> count(Result<size_t> r) {
    if (r) sent_ += *r;
    return r;
  }

  int fd_;
  std::uint64_t size_;
  std::uint64_t read_ = 0;  // from the file
  std::uint64_t sent_ = 0;  // handed out
  std::vector<char> buffer_;
  size_t at_ = 0;
};

}  // namespace

std::shared_ptr<ByteSource> bytes_source(std::string bytes) {
  return std::make_shared<StringSource>(std::move(bytes));
}

Result<std::shared_ptr<ByteSource>> open_file_source(const state::fs::path& path, const FileSlice& slice) {
  using R = Result<std::shared_ptr<ByteSource>>;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return R::fail(errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return R::fail(errno_text(err));
  }
  // A folder opens on Linux but cannot be read as a file.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return R::fail(errno_text(EISDIR));
  }
  auto file_size = static_cast<std::uint64_t>(st.st_size);
  // Checked on the open file, so the bytes below are that version's (a file replaced by a
  // rename keeps its old bytes on this descriptor).
  if ((slice.expect_size && *slice.expect_size != file_size) ||
      (slice.expect_mtime && *slice.expect_mtime != state::timespec_f64(st.st_mtim))) {
    ::close(fd);
    return R::fail(kFileChangedText);
  }
  std::uint64_t offset = std::min(slice.offset, file_size);
  std::uint64_t length = std::min(slice.length.value_or(file_size), file_size - offset);
  if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    int err = errno;
    ::close(fd);
    return R::fail(errno_text(err));
  }
  auto source = std::make_shared<FileSource>(fd, length);
  if (auto err = source->fill_first()) return R::fail(*err);
  return R::ok(std::move(source));
}

Result<std::string> drain(ByteSource& source) {
  std::string out;
  out.resize(static_cast<size_t>(source.size()));
  size_t done = 0;
  while (done < out.size()) {
    auto got = source.read(out.data() + done, out.size() - done);
    if (!got) return Result<std::string>::fail(got.error());
    if (*got == 0) break;
    done += *got;
  }
  out.resize(done);
  return Result<std::string>::ok(std::move(out));
}

}  // namespace app

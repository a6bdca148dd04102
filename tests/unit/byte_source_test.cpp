#include "app/byte_source.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <random>

using namespace testing_support;

namespace {

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// Takes a source's bytes as a receiver would, `ask` at a time.
std::string take_all(app::ByteSource& source, size_t ask) {
  std::string out, buf(ask, '\0');
  for (;;) {
    auto got = source.read(buf.data(), ask);
    EXPECT_TRUE(got) << got.error();
    if (!got || *got == 0) break;
    EXPECT_LE(*got, ask);
    out.append(buf.data(), *got);
  }
  return out;
}

}  // namespace

TEST(FileSource, GivesTheFilesBytesWhateverTheSizesAroundItsPieces) {
  constexpr size_t piece = app::kFilePieceBytes;
  TempDir dir;
  const size_t sizes[] = {0, 1, piece - 1, piece, piece + 1, 2 * piece, 3 * piece + 7};
  // The web view asks for 8 KiB at a time, the HTTP server for a piece; odd sizes cross the
  // pieces' edges anywhere.
  const size_t asks[] = {1, 8192, 8191, piece - 3, piece, 4 * piece};
  for (size_t size : sizes) {
    std::string bytes = random_bytes(size, static_cast<unsigned>(size));
    auto path = write_file(dir / ("f" + std::to_string(size) + ".pdf"), bytes);
    for (size_t ask : asks) {
      if (ask == 1 && size > 2 * piece) continue;  // a byte at a time: small files are enough
      auto source = app::open_file_source(path);
      ASSERT_TRUE(source) << source.error();
      EXPECT_EQ((*source)->size(), size);
      EXPECT_TRUE(take_all(**source, ask) == bytes) << "size " << size << ", " << ask << " at a time";
    }
    auto whole = app::open_file_source(path);
    EXPECT_TRUE(*app::drain(**whole) == bytes) << size;
  }
}

TEST(FileSource, FailsBeforeAnswerWhenTheFileCannotBeReadAndLaterWhenItShrinks) {
  TempDir dir;
  EXPECT_EQ(app::open_file_source(dir / "missing.pdf").error(), "No such file or directory");
  EXPECT_EQ(app::open_file_source(dir.path()).error(), "Is a directory");

  // Cut short while it goes out: the receiver learns that it got less than promised.
  std::string bytes = random_bytes(3 * app::kFilePieceBytes, 7);
  auto path = write_file(dir / "shrinks.pdf", bytes);
  auto source = app::open_file_source(path);
  ASSERT_TRUE(source);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(app::kFilePieceBytes + 10)), 0);
  auto rest = app::drain(**source);
  EXPECT_FALSE(rest);
  EXPECT_NE(rest.error().find("ended before"), std::string::npos) << rest.error();
}

TEST(FileSource, HoldsOnePieceNotTheFile) {
  // A file source that kept the file in memory would need its size; the process may hold
  // only a few pieces more than it had.
  TempDir dir;
  std::string bytes = random_bytes(32 * 1024 * 1024, 3);
  auto path = write_file(dir / "big.pdf", bytes);
  bytes.clear();
  bytes.shrink_to_fit();
  auto rss_kb = [] {
    std::string status = read_file("/proc/self/status");
    auto at = status.find("VmRSS:");
    return std::stol(status.substr(at + 6));
  };
  long before = rss_kb();
  auto source = app::open_file_source(path);
  ASSERT_TRUE(source);
  std::string buf(8192, '\0');
  size_t total = 0;
  long most = before;
  for (;;) {
    auto got = (**source).read(buf.data(), buf.size());
    ASSERT_TRUE(got);
    if (*got == 0) break;
    total += *got;
    if (total % (4 * 1024 * 1024) < 8192) most = std::max(most, rss_kb());
  }
  EXPECT_EQ(total, 32u * 1024 * 1024);
  EXPECT_LT(most - before, 8 * 1024) << "kB more while reading";
}

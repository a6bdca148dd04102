// The cost of the atomic writers' flushes: a state.json-sized document written N times through
// state::save_json_atomic (file flushed before the rename, folder after), against the same
// bytes written to the same temporary name and renamed without any flush, in rounds
// interleaved A,B,A,B in one folder. Prints one line a round: "FLUSHED_NS UNFLUSHED_NS".
//   bench_atomic_write DIR WRITES [ROUNDS]
#include "core/documents.hpp"
#include "core/json.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

state::Json document(int i) {
  state::Json recent = state::Json::array();
  for (int k = 0; k < 12; ++k) recent.push_back("/home/author/papers/paper-" + std::to_string(k) + ".pdf");
  return state::Json{{"editor_prefs", {{"fontSize", 10 + i % 19}, {"fontFamily", "mono"}}},
                     {"last_pdf", "/home/author/papers/paper-1.pdf"},
                     {"recent_pdfs", recent},
                     {"search_roots", state::Json::array({"/home/author/papers"})}};
}

bool unflushed_write(const fs::path& target, const state::Json& value) {
  fs::path tmp = target;
  tmp.replace_extension("tmp");
  std::string text = state::dump_pretty(value);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  std::error_code ec;
  fs::rename(tmp, target, ec);
  return ok && !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: bench_atomic_write DIR WRITES [ROUNDS]\n", stderr);
    return 2;
  }
  fs::path dir = argv[1];
  int writes = std::atoi(argv[2]), rounds = argc > 3 ? std::atoi(argv[3]) : 4;
  fs::path target = dir / "state.json";
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (int i = 0; i < writes; ++i)
      if (state::save_json_atomic(target, document(i))) return 1;
    auto flushed = Clock::now() - start;
    start = Clock::now();
    for (int i = 0; i < writes; ++i)
      if (!unflushed_write(target, document(i))) return 1;
    auto unflushed = Clock::now() - start;
    using std::chrono::nanoseconds;
    std::printf("%lld %lld\n", static_cast<long long>(std::chrono::duration_cast<nanoseconds>(flushed).count()),
                static_cast<long long>(std::chrono::duration_cast<nanoseconds>(unflushed).count()));
  }
  return 0;
}

// The atomic writers flush the new file to the disk before the rename that puts it in place,
// and its folder after. A power cut cannot be staged here, so the order of the system calls
// is watched instead: this executable puts its own fsync and rename in front of the C
// library's, records what each was called on, and passes the call on.
#include "core/documents.hpp"
#include "test_support.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex events_mutex;
std::vector<std::string> events;
bool recording = false;

void note(std::string e) {
  std::lock_guard<std::mutex> g(events_mutex);
  if (recording) events.push_back(std::move(e));
}

std::string fd_path(int fd) {
  char buf[4096];
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
  return n < 0 ? "?" : std::string(buf, static_cast<size_t>(n));
}

template <typename Fn>
Fn next_symbol(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  note("fsync " + fd_path(fd));
  static auto real = next_symbol<int (*)(int)>("fsync");
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  note(std::string("rename ") + from + " -> " + to);
  static auto real = next_symbol<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

using namespace testing_support;

namespace {

std::vector<std::string> record(const std::function<void()>& write) {
  {
    std::lock_guard<std::mutex> g(events_mutex);
    events.clear();
    recording = true;
  }
  write();
  std::lock_guard<std::mutex> g(events_mutex);
  recording = false;
  return events;
}

}  // namespace

TEST(AtomicWriters, FlushTheFileBeforeTheRenameAndTheFolderAfter) {
  TempDir dir;
  fs::path folder = fs::canonical(dir.path());
  write_file(folder / "state.json", "{}");
  write_file(folder / "notes.tex", "old");
  struct Case {
    std::string name;
    fs::path target;
    std::function<void()> write;
  } cases[] = {
      {"a JSON document", folder / "state.json",
       [&] { EXPECT_FALSE(state::save_json_atomic(folder / "state.json", state::Json{{"a", 1}})); }},
      {"a project text", folder / "notes.tex", [&] { EXPECT_FALSE(state::write_text_atomic(folder / "notes.tex", "new")); }},
  };
  for (const auto& c : cases) {
    auto seen = record(c.write);
    ASSERT_EQ(seen.size(), 3u) << c.name;
    // fsync <temporary>, rename <temporary> -> <target>, fsync <folder>
    ASSERT_EQ(seen[0].rfind("fsync ", 0), 0u) << c.name;
    std::string tmp = seen[0].substr(6);
    EXPECT_EQ(fs::path(tmp).parent_path(), folder) << c.name;
    EXPECT_EQ(seen[1], "rename " + tmp + " -> " + c.target.string()) << c.name;
    EXPECT_EQ(seen[2], "fsync " + folder.string()) << c.name;
  }
  EXPECT_EQ(read_file(folder / "notes.tex"), "new");
}

TEST(PlainWrites, FlushTheFileAndItsFolder) {
  TempDir dir;
  fs::path folder = fs::canonical(dir.path());
  auto seen = record([&] { EXPECT_FALSE(state::write_file_bytes(folder / "shot.png", "PNG")); });
  EXPECT_EQ(seen, (std::vector<std::string>{"fsync " + (folder / "shot.png").string(), "fsync " + folder.string()}));
}

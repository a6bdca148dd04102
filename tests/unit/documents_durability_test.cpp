// The atomic writers flush the new file to the disk before the rename that puts it in place,
// and its folder after. A power cut cannot be staged here, so the order of the system calls
// is watched instead: this executable puts its own fsync and rename in front of the C
// library's, records what each was called on, and passes the call on.
#include "core/app_state.hpp"
#include "core/documents.hpp"
#include "test_support.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex events_mutex;
std::vector<std::string> events;
bool recording = false;
// Reads are noted only while asked for: the writers' own checks read files too.
bool recording_reads = false;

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

// A write or a flush of a file whose path holds `failing_name` fails with `failing_errno`,
// as on a full disk (ENOSPC) or a failing one (EIO).
std::mutex failing_mutex;
std::string failing_name;
int failing_errno = 0;
bool failing_call(const char* call, int fd) {
  std::lock_guard<std::mutex> g(failing_mutex);
  if (failing_name.empty() || failing_name.rfind(call, 0) != 0) return false;
  return fd_path(fd).find(failing_name.substr(std::strlen(call))) != std::string::npos;
}

// While armed, the first allocation of at least kBigAllocation bytes made by a thread other
// than the test's own throws, as an allocation under memory pressure does.
constexpr size_t kBigAllocation = 1500;
std::atomic<bool> big_allocation_fails{false};
std::thread::id test_thread;
// With this set, the next allocation on the thread where that one failed fails too, of any
// size: memory still short when the failure is handled.
std::atomic<bool> next_allocation_fails_too{false};
thread_local bool allocation_fails_here = false;

}  // namespace

void* operator new(size_t size) {
  if (allocation_fails_here) {
    allocation_fails_here = false;
    throw std::bad_alloc();
  }
  if (size >= kBigAllocation && big_allocation_fails.load() && std::this_thread::get_id() != test_thread &&
      big_allocation_fails.exchange(false)) {
    allocation_fails_here = next_allocation_fails_too.exchange(false);
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}

extern "C" int fsync(int fd) {
  note("fsync " + fd_path(fd));
  if (failing_call("fsync ", fd)) {
    errno = failing_errno;
    return -1;
  }
  static auto real = next_symbol<int (*)(int)>("fsync");
  return real(fd);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
  if (failing_call("write ", fd)) {
    errno = failing_errno;
    return -1;
  }
  static auto real = next_symbol<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, bytes, size);
}

extern "C" int rename(const char* from, const char* to) {
  note(std::string("rename ") + from + " -> " + to);
  static auto real = next_symbol<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  // A descriptor opened O_PATH cannot read: the writers hold replaced files with one.
  if ((flags & O_ACCMODE) == O_RDONLY && !(flags & (O_DIRECTORY | O_PATH))) {
    std::lock_guard<std::mutex> g(events_mutex);
    if (recording_reads) events.push_back(std::string("read ") + path);
  }
  static auto real = next_symbol<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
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

TEST(StateFile, EachChangeReadsItOnceAndStillMovesAnUnparsableOneAside) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // nothing: no state file yet
    bool moved_aside;
    std::vector<long> reads;  // of state.json by each change in turn
  } cases[] = {
      {"a state file that parses", R"({"editor_prefs": {"fontSize": 12}, "recent_pdfs": []})", false, {1, 1}},
      // Read, then checked again before it is moved aside; the next change finds it whole.
      {"a half-written state file", R"({"editor_prefs": {"fontS)", true, {2, 1}},
      {"no state file", std::nullopt, false, {1, 1}},
  };
  for (const auto& c : cases) {
    TempDir data, docs;
    fs::path folder = fs::canonical(data.path());
    auto pdf = write_file(docs / "a.pdf", "%PDF");
    if (c.before) write_file(folder / "state.json", *c.before);
    auto st = make_state(folder);
    std::vector<long> reads;
    for (const auto& change : std::vector<std::function<void()>>{
             [&] { st->save_editor_prefs(state::Json{{"fontSize", 15}}); }, [&] { st->record_pdf(pdf); }}) {
      {
        std::lock_guard<std::mutex> g(events_mutex);
        events.clear();
        recording_reads = true;
      }
      change();
      std::lock_guard<std::mutex> g(events_mutex);
      recording_reads = false;
      reads.push_back(std::count(events.begin(), events.end(), "read " + (folder / "state.json").string()));
    }
    EXPECT_EQ(reads, c.reads) << c.name;
    auto doc = state::load_json_value(folder / "state.json");
    ASSERT_TRUE(doc) << c.name;
    EXPECT_EQ((*doc)["editor_prefs"]["fontSize"], 15) << c.name;
    EXPECT_EQ((*doc)["last_pdf"], pdf.string()) << c.name;
    size_t aside = 0;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind("state.json.corrupt-", 0) == 0) ++aside;
    EXPECT_EQ(aside, c.moved_aside ? 1u : 0u) << c.name;
  }
}

TEST(DocumentBatch, FlushesEveryTemporaryBeforeAnyRenameAndEachFolderOnceAfterTheLast) {
  using Folders = state::DocumentBatch::Folders;
  for (Folders when : {Folders::Now, Folders::Behind}) {
    const std::string name = when == Folders::Now ? "folders now" : "folders behind";
    TempDir dir;
    fs::path folder = fs::canonical(dir.path());
    fs::create_directories(folder / "threads");
    write_file(folder / "threads" / "t.json", "{}");
    const std::vector<fs::path> targets = {folder / "usage.json", folder / "threads" / "t.json", folder / "index.json"};
    std::vector<state::ErrorText> results;
    auto seen = record([&] {
      state::DocumentBatch batch(when);
      for (size_t i = 0; i < targets.size(); ++i) batch.add(targets[i], state::Json{{"n", i}});
      results = batch.commit();
      if (when == Folders::Behind) {
        // The flusher's thread: both folders, within a few seconds.
        for (int i = 0; i < 500; ++i) {
          {
            std::lock_guard<std::mutex> g(events_mutex);
            if (std::count_if(events.begin(), events.end(), [](const std::string& e) {
                  return e.rfind("fsync ", 0) == 0 && e.find(".tmp") == std::string::npos;
                }) == 2)
              break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    });
    ASSERT_EQ(results.size(), targets.size()) << name;
    for (const auto& r : results) EXPECT_FALSE(r) << name << ": " << r.value_or("");
    // Three temporaries flushed (in any order), then the renames in the order added, then
    // the two folders (in any order).
    ASSERT_EQ(seen.size(), 8u) << name;
    std::vector<std::string> flushed(seen.begin(), seen.begin() + 3), folders(seen.begin() + 6, seen.end());
    std::sort(flushed.begin(), flushed.end());
    std::sort(folders.begin(), folders.end());
    std::vector<std::string> want_flushed, want_renames;
    for (const fs::path& t : targets) {
      fs::path tmp = t;
      tmp.replace_extension("tmp");
      want_flushed.push_back("fsync " + tmp.string());
      want_renames.push_back("rename " + tmp.string() + " -> " + t.string());
    }
    std::sort(want_flushed.begin(), want_flushed.end());
    EXPECT_EQ(flushed, want_flushed) << name;
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 3, seen.begin() + 6), want_renames) << name;
    EXPECT_EQ(folders, (std::vector<std::string>{"fsync " + folder.string(), "fsync " + (folder / "threads").string()}))
        << name;
    for (size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(state::load_json_value(targets[i]), (state::Json{{"n", i}})) << name;
  }
}

TEST(DocumentBatch, ADocumentThatCannotBeWrittenFailsAloneAndTheLaterValueOfATwiceAddedOneWins) {
  TempDir dir;
  fs::path folder = fs::canonical(dir.path());
  write_file(folder / "blocked", "a file where a folder should be");
  write_file(folder / "b.json", R"({"old": true})");
  state::DocumentBatch batch;
  batch.add(folder / "a.json", state::Json{{"v", 1}});
  batch.add(folder / "blocked" / "x.json", state::Json{{"v", 2}});
  batch.add(folder / "b.json", state::Json{{"v", 3}});
  batch.add(folder / "a.json", state::Json{{"v", 4}});
  auto results = batch.commit();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FALSE(results[0]);
  EXPECT_TRUE(results[1]);
  EXPECT_FALSE(results[2]);
  EXPECT_EQ(state::load_json_value(folder / "a.json"), (state::Json{{"v", 4}}));
  EXPECT_EQ(state::load_json_value(folder / "b.json"), (state::Json{{"v", 3}}));
  EXPECT_EQ(read_file(folder / "blocked"), "a file where a folder should be");
  EXPECT_TRUE(batch.empty());
  EXPECT_TRUE(batch.commit().empty());
}

TEST(DocumentBatch, AWriteOrFlushThatFailsIsReportedLeavesTheTargetAndNoTemporaryAndTheOthersAreWritten) {
  struct Case {
    std::string name;
    std::string failing;  // "<call> <part of the failing file's path>"
    int err;
  } cases[] = {
      {"the disk full at the write", "write bad.tmp", ENOSPC},
      {"the flush failing", "fsync bad.tmp", EIO},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::path folder = fs::canonical(dir.path());
    write_file(folder / "bad.json", R"({"old": true})");
    write_file(folder / "good.json", R"({"old": true})");
    {
      std::lock_guard<std::mutex> g(failing_mutex);
      failing_name = c.failing;
      failing_errno = c.err;
    }
    state::DocumentBatch batch;
    batch.add(folder / "bad.json", state::Json{{"v", 1}});
    batch.add(folder / "good.json", state::Json{{"v", 2}});
    auto results = batch.commit();
    {
      std::lock_guard<std::mutex> g(failing_mutex);
      failing_name.clear();
    }
    ASSERT_EQ(results.size(), 2u) << c.name;
    ASSERT_TRUE(results[0]) << c.name;
    EXPECT_EQ(*results[0], std::generic_category().message(c.err)) << c.name;
    EXPECT_FALSE(results[1]) << c.name;
    EXPECT_EQ(read_file(folder / "bad.json"), R"({"old": true})") << c.name;
    EXPECT_EQ(state::load_json_value(folder / "good.json"), (state::Json{{"v", 2}})) << c.name;
    EXPECT_FALSE(fs::exists(folder / "bad.tmp")) << c.name << ": the failed temporary is left behind";
  }
}

TEST(AtomicWriters, AProjectTextWhoseWriteFailsLeavesTheTextAndNoTemporaryInTheFolder) {
  for (int err : {ENOSPC, EIO}) {
    TempDir dir;
    fs::path folder = fs::canonical(dir.path());
    write_file(folder / "notes.tex", "the author's text");
    {
      std::lock_guard<std::mutex> g(failing_mutex);
      failing_name = err == ENOSPC ? "write notes.tex.tmp_" : "fsync notes.tex.tmp_";
      failing_errno = err;
    }
    state::ErrorText result = state::write_text_atomic(folder / "notes.tex", "new text");
    {
      std::lock_guard<std::mutex> g(failing_mutex);
      failing_name.clear();
    }
    ASSERT_TRUE(result) << err;
    EXPECT_EQ(read_file(folder / "notes.tex"), "the author's text") << err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"notes.tex"}) << err;
  }
}

TEST(DocumentBatch, ADocumentWhoseWritingThrowsBesideTheCallerIsReportedFailed) {
  // Also when saying why throws as well (memory still short): the job then ends without
  // having set its report.
  for (bool report_throws : {false, true}) {
    SCOPED_TRACE(report_throws ? "its report throws too" : "its writing throws");
    TempDir dir;
    fs::path folder = fs::canonical(dir.path());
    // The first document's temporary is made beside the calling thread; its folder's name is
    // long enough that taking it allocates more than kBigAllocation bytes.
    fs::path deep = folder;
    for (int i = 0; i < 8; ++i) deep /= std::string(200, static_cast<char>('a' + i));
    fs::create_directories(deep);
    write_file(deep / "thread.json", R"({"old": true})");
    test_thread = std::this_thread::get_id();
    state::DocumentBatch batch;
    batch.add(deep / "thread.json", state::Json{{"v", 1}});
    batch.add(folder / "index.json", state::Json{{"v", 2}});
    next_allocation_fails_too = report_throws;
    big_allocation_fails = true;
    auto results = batch.commit();
    const bool thrown = !big_allocation_fails.exchange(false);
    ASSERT_FALSE(next_allocation_fails_too.exchange(false)) << "the failure beside the caller was not the armed one";
    ASSERT_TRUE(thrown) << "no allocation failed beside the caller (no thread could be made?)";
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0]) << "a document that was not written is reported written";
    EXPECT_EQ(read_file(deep / "thread.json"), R"({"old": true})");
    EXPECT_FALSE(fs::exists(deep / "thread.tmp"));
    EXPECT_FALSE(results[1]);
    EXPECT_EQ(state::load_json_value(folder / "index.json"), (state::Json{{"v", 2}}));
  }
}

// The parse made beside a write, for the next read of a kept document, can fail (memory runs
// short on its thread): the next read then parses the bytes itself, and never takes a
// document that parses for one that does not.
TEST(KeptDocuments, AParseBesideAWriteThatFailsLeavesTheBytesToTheNextRead) {
  TempDir dir;
  const fs::path path = fs::canonical(dir.path()) / "thread.json";
  ASSERT_EQ(state::save_json_atomic(path, state::Json{{"text", std::string(4000, 'a')}}), std::nullopt);
  ASSERT_TRUE(state::load_json_kept(path));  // kept from now on
  const state::Json second{{"text", std::string(4000, 'b')}};
  test_thread = std::this_thread::get_id();
  // The batch's only temporary is written on this thread; the parse beside it is not.
  big_allocation_fails = true;
  ASSERT_EQ(state::save_json_atomic(path, second), std::nullopt);
  for (state::Kept how : {state::Kept::Copy, state::Kept::Take}) {
    auto got = state::load_json_kept(path, how);
    EXPECT_TRUE(got && *got == second) << (how == state::Kept::Copy ? "copy" : "take") << ": "
                                       << (got ? "another value" : "nothing");
  }
  const bool thrown = !big_allocation_fails.exchange(false);
  ASSERT_TRUE(thrown) << "the parse beside the write did not fail (no thread could be made?)";
}

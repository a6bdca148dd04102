#include "core/documents.hpp"

#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/job_thread.hpp"
#include "core/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace state {
namespace {

std::string errno_text(int err) {
  return std::generic_category().message(err);
}

ErrorText create_parent(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

// Writes everything to an open descriptor; closes it on a failure.
ErrorText write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return errno_text(err);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

// Flushes an open file to the disk and closes it: a rename that later puts the file in
// place must never leave a name pointing at data still only in memory.
ErrorText flush_and_close(int fd) {
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return errno_text(err);
  }
  if (::close(fd) != 0) return errno_text(errno);
  return std::nullopt;
}

ErrorText write_fd(int fd, std::string_view bytes) {
  if (auto err = write_all(fd, bytes)) return err;
  return flush_and_close(fd);
}

ErrorText write_whole(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno_text(errno);
  return write_fd(fd, bytes);
}

// A temporary file beside a target is always made new: whatever already has its name (a
// link planted in a project folder, a left-over) is removed, never written through. Gives
// the open descriptor.
Result<int> create_new(const fs::path& path, std::optional<unsigned> mode = std::nullopt) {
  std::error_code ec;
  fs::remove(path, ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Result<int>::fail(errno_text(errno));
  if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) {
    int err = errno;
    ::close(fd);
    fs::remove(path, ec);
    return Result<int>::fail(errno_text(err));
  }
  return Result<int>::ok(fd);
}

// A temporary whose write or flush failed is removed: a full disk keeps no half-written copy.
ErrorText write_new(const fs::path& path, std::string_view bytes, std::optional<unsigned> mode = std::nullopt) {
  auto fd = create_new(path, mode);
  if (!fd) return fd.error();
  ErrorText err = write_fd(*fd, bytes);
  if (err) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  return err;
}

// Flushes a folder's entries, so that a rename or a new file in it survives a power cut.
// The write itself is done by then; a file system that cannot flush folders is left to itself.
void flush_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

void flush_folder_of(const fs::path& path) { flush_folder(path.parent_path()); }

// Rename the temporary over the target; when that fails write the target directly. The
// target's folder is flushed here unless the caller flushes it after more renames.
ErrorText replace_with(const fs::path& tmp, const fs::path& target, std::string_view bytes, bool flush = true) {
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (!ec) {
    if (flush) flush_folder_of(target);
    return std::nullopt;
  }
  ErrorText err = write_whole(target, bytes);
  fs::remove(tmp, ec);  // never left behind, whether the direct write worked or not
  if (!err && flush) flush_folder_of(target);
  return err;
}

// Runs the jobs at once, each but the last beside the calling thread, and waits for them
// all: flushes issued together are served together by the disk, where one after another
// each waits its turn.
void run_together(const std::vector<std::function<void()>>& jobs) {
  std::vector<std::unique_ptr<SideTask>> beside;
  for (size_t i = 0; i + 1 < jobs.size(); ++i) beside.push_back(std::make_unique<SideTask>(jobs[i]));
  if (!jobs.empty()) jobs.back()();
}

// Flushes folders handed to it on a thread of its own, each folder once however often it
// was handed over before its flush began. Made once and never destroyed: a write may hand
// folders over while the process ends.
class FolderFlusher {
 public:
  void add(const std::vector<fs::path>& folders) {
    std::unique_lock lock(mutex_);
    for (const fs::path& folder : folders)
      if (std::find(pending_.begin(), pending_.end(), folder) == pending_.end()) pending_.push_back(folder);
    if (!started_) {
      try {
        std::thread([this] { loop(); }).detach();
        started_ = true;
      } catch (const std::system_error&) {
        // No thread: the caller's own flushes them.
        std::vector<fs::path> now = std::move(pending_);
        pending_.clear();
        lock.unlock();
        for (const fs::path& folder : now) flush_folder(folder);
        return;
      }
    }
    wake_.notify_one();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return !pending_.empty(); });
      std::vector<fs::path> now = std::move(pending_);
      pending_.clear();
      lock.unlock();
      for (const fs::path& folder : now) flush_folder(folder);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<fs::path> pending_;
  bool started_ = false;
};

FolderFlusher& folder_flusher() {
  static FolderFlusher* flusher = new FolderFlusher;
  return *flusher;
}

// Closes, on a thread of its own, descriptors that hold the files a batch replaced: the
// file system frees a replaced file when its last holder lets go, which takes longer than
// the rename itself and need not delay the writer.
void release_behind(const std::vector<int>& held) {
  if (held.empty()) return;
  auto close_all = [held] {
    for (int fd : held) ::close(fd);
  };
  if (!start_job_thread(close_all, nullptr)) close_all();
}

// "<stem>.tmp" beside a JSON document.
fs::path json_temporary_of(const fs::path& path) {
  fs::path tmp = path;
  tmp.replace_extension("tmp");
  return tmp;
}

constexpr size_t kTemporarySuffixHex = 6;
// A temporary this old is no write in progress: one lasts as long as writing the file.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(5);

bool is_lower_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A writer killed between making its temporary and the rename leaves "<name>.tmp_<6 hex>"
// beside the target. The next write of that target removes such files (or links, never
// what they point at) once they have lain there a while; a young one may be another
// writer's, still in progress. Nothing of any other name is touched.
void remove_stale_temporaries(const fs::path& folder, const std::string& name) {
  const std::string prefix = name + ".tmp_";
  const auto cutoff = std::chrono::system_clock::now() - kStaleTemporaryAge;
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (entry.size() != prefix.size() + kTemporarySuffixHex || entry.compare(0, prefix.size(), prefix) != 0 ||
        !is_lower_hex(std::string_view(entry).substr(prefix.size())))
      continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (std::chrono::system_clock::from_time_t(st.st_mtime) > cutoff) continue;
    std::error_code rm_ec;
    fs::remove(it->path(), rm_ec);
  }
}

// Reads at most `limit` + 1 bytes of an open file and closes it.
Result<std::string> read_fd_upto(int fd, std::uintmax_t limit) {
  const std::uintmax_t wanted = limit + 1;
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    // A folder opens on Linux but cannot be read as a file.
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      return Result<std::string>::fail(errno_text(EISDIR));
    }
    if (st.st_size > 0) out.reserve(static_cast<size_t>(std::min<std::uintmax_t>(st.st_size, wanted)));
  }
  char buf[65536];
  while (out.size() < wanted) {
    size_t ask = static_cast<size_t>(std::min<std::uintmax_t>(sizeof buf, wanted - out.size()));
    ssize_t n = ::read(fd, buf, ask);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Result<std::string>::fail(errno_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return Result<std::string>::ok(std::move(out));
}

// The documents read with load_json_below or load_json_kept, each kept parsed beside the
// exact bytes it was parsed from: a read that finds the same bytes again takes a copy of
// the kept value (or the value itself, for a caller about to replace the document), and any
// other bytes (a change from outside included) are parsed anew. A document written while it
// is kept is parsed again beside the writer, while its flush is under way; a read of those
// bytes meanwhile waits for that parse.
class ParsedDocuments {
 public:
  std::optional<Json> parse(const fs::path& path, std::string text, Kept how) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(mutex_);
      if (Entry* e = find(path); e && *e->text == text) {
        e->used = ++clock_;
        slot = e->slot;
      }
    }
    if (slot) {
      std::unique_lock hold(slot->mutex);
      slot->ready_cv.wait(hold, [&] { return slot->ready; });
      // A value handed over earlier is parsed again, and kept again below.
      if (!slot->taken) {
        if (how == Kept::Copy || !slot->value) return slot->value;
        slot->taken = true;
        return std::move(slot->value);
      }
    }
    auto value = parse_json(text);
    // A caller that takes the value leaves the path kept, without a value: its write to come
    // is then parsed beside it, for the next read.
    if (value) {
      auto ready = std::make_shared<Slot>();
      ready->ready = true;
      if (how == Kept::Copy) ready->value = value;
      else ready->taken = true;
      // What it displaces goes once the lock is let go.
      Displaced gone = keep(path, std::make_shared<const std::string>(std::move(text)), std::move(ready));
    }
    return value;
  }

  // A write of `text` to `path` has begun: when the path is kept, the text is parsed on a
  // thread of its own.
  void writing(const fs::path& path, std::shared_ptr<const std::string> bytes) {
    if (bytes->size() > kMaxBytes) return;
    {
      std::lock_guard lock(mutex_);
      if (!find(path)) return;
    }
    // Made before the slot is kept: once it is, a reader of these bytes waits for it, so
    // nothing that can fail stands between that and the parse that readies it.
    auto slot = std::make_shared<Slot>();
    auto gone = std::make_shared<Displaced>();
    auto run = [bytes, slot, gone] {
      gone->clear();
      std::optional<Json> value;
      bool failed = false;
      try {
        value = parse_json(*bytes);
      } catch (...) {
        failed = true;  // out of memory, say: the bytes are not unparsable for that
      }
      {
        std::lock_guard hold(slot->mutex);
        slot->value = std::move(value);
        // A parse that failed hands nothing out: the next read parses the bytes itself.
        slot->taken = failed;
        slot->ready = true;
      }
      slot->ready_cv.notify_all();
    };
    std::function<void()> job = run;
    // The version this write replaces is let go beside the parse: a large document takes a
    // while to free, and the writer is on its way to the flush.
    *gone = keep(path, bytes, slot);
    bool started = false;
    try {
      started = start_job_thread(std::move(job), nullptr);
    } catch (...) {
    }
    if (!started) run();
  }

 private:
  // A parsed document takes several times its text in memory: the kept texts together stay
  // within kMaxTotalBytes, the least recently used let go first.
  static constexpr size_t kMaxEntries = 16;
  static constexpr size_t kMaxBytes = 4u << 20;
  static constexpr size_t kMaxTotalBytes = 16u << 20;
  // A parse, ready or under way, and whether its value was handed over.
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready_cv;
    bool ready = false;
    bool taken = false;
    std::optional<Json> value;
  };
  struct Entry {
    fs::path path;
    std::shared_ptr<const std::string> text;
    std::shared_ptr<Slot> slot;
    uint64_t used = 0;
  };
  // The entries a keep put out, for the caller to free outside the lock.
  using Displaced = std::vector<Entry>;

  Entry* find(const fs::path& path) {
    for (Entry& e : entries_)
      if (e.path == path) return &e;
    return nullptr;
  }

  Displaced keep(const fs::path& path, std::shared_ptr<const std::string> text, std::shared_ptr<Slot> slot) {
    Displaced gone;
    if (text->size() > kMaxBytes) return gone;
    std::lock_guard lock(mutex_);
    // Out of the list first: a failure to hand an entry over frees it here instead.
    const auto take = [&](std::vector<Entry>::iterator it) {
      Entry e = std::move(*it);
      entries_.erase(it);
      gone.push_back(std::move(e));
    };
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->path == path) {
        take(it);
        break;
      }
    const auto kept_bytes = [&] {
      size_t total = text->size();
      for (const Entry& e : entries_) total += e.text->size();
      return total;
    };
    while (!entries_.empty() && (entries_.size() >= kMaxEntries || kept_bytes() > kMaxTotalBytes))
      take(std::min_element(entries_.begin(), entries_.end(),
                            [](const Entry& a, const Entry& b) { return a.used < b.used; }));
    entries_.push_back(Entry{path, std::move(text), std::move(slot), ++clock_});
    return gone;
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
  uint64_t clock_ = 0;
};

// Never destroyed: a parse behind a writer may still run while the process ends.
ParsedDocuments& parsed_documents() {
  static ParsedDocuments* kept = new ParsedDocuments;
  return *kept;
}

}  // namespace

Result<std::string> read_file_bytes(const fs::path& path) {
  return read_file_bytes_upto(path, std::numeric_limits<std::uintmax_t>::max() - 1);
}

Result<std::string> read_file_bytes_upto(const fs::path& path, std::uintmax_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Result<std::string>::fail(errno_text(errno));
  return read_fd_upto(fd, limit);
}

Result<std::string> read_file_below(const fs::path& folder, const fs::path& rel, std::uintmax_t limit) {
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Result<std::string>::fail(errno_text(errno));
  std::vector<std::string> parts;
  for (const fs::path& part : rel.relative_path()) parts.push_back(part.string());
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (parts[i].empty() || parts[i] == "." || parts[i] == "..") {
      ::close(dir);
      return Result<std::string>::fail(errno_text(EINVAL));
    }
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    int next = ::openat(dir, parts[i].c_str(), flags);
    int err = errno;
    ::close(dir);
    if (next < 0) return Result<std::string>::fail(errno_text(err));
    if (last) {
      struct stat st {};
      // A fifo or device is no document: opened without blocking, refused here.
      if (::fstat(next, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(next);
        return Result<std::string>::fail(errno_text(EINVAL));
      }
      return read_fd_upto(next, limit);
    }
    dir = next;
  }
  ::close(dir);
  return Result<std::string>::fail(errno_text(EISDIR));
}

Result<std::string> read_text_file(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return Result<std::string>::fail("stream did not contain valid UTF-8");
  return bytes;
}

std::optional<Json> load_json_value(const fs::path& path) {
  auto text = read_file_bytes(path);
  if (!text) return std::nullopt;
  return parse_json(*text);
}

std::optional<Json> load_json_below(const fs::path& folder, const fs::path& rel, Kept how) {
  auto text = read_file_below(folder, rel, std::numeric_limits<std::uintmax_t>::max() - 1);
  if (!text) return std::nullopt;
  return parsed_documents().parse(folder / rel, std::move(*text), how);
}

std::optional<Json> load_json_kept(const fs::path& path, Kept how) {
  auto text = read_file_bytes(path);
  if (!text) return std::nullopt;
  return parsed_documents().parse(path, std::move(*text), how);
}

Json load_json_dict(const fs::path& path) {
  auto v = load_json_value(path);
  if (v && v->is_object()) return std::move(*v);
  return Json::object();
}

std::optional<fs::path> move_aside_corrupt(const fs::path& path) {
  if (!is_file(path) || load_json_value(path)) return std::nullopt;
  auto secs = static_cast<long long>(std::floor(now_ts_f64()));
  fs::path aside = path;
  aside += ".corrupt-" + std::to_string(secs);
  std::error_code ec;
  for (int n = 1; path_exists(aside) && n < 100; ++n) {
    aside = path;
    aside += ".corrupt-" + std::to_string(secs) + "-" + std::to_string(n);
  }
  fs::rename(path, aside, ec);
  if (ec) return std::nullopt;
  return aside;
}

ErrorText save_json_atomic(const fs::path& path, const Json& value, Target target) {
  DocumentBatch batch;
  batch.add(path, value, target);
  return batch.commit().front();
}

void DocumentBatch::add(const fs::path& path, const Json& value, Target target) {
  auto text = std::make_shared<const std::string>(dump_pretty(value));
  for (Doc& doc : docs_)
    if (doc.path == path) {
      doc.text = std::move(text);
      doc.target = target;
      return;
    }
  docs_.push_back(Doc{path, std::move(text), target});
}

std::vector<ErrorText> DocumentBatch::commit() {
  std::vector<Doc> docs = std::move(docs_);
  docs_.clear();
  std::vector<ErrorText> out(docs.size());
  std::vector<char> flushed(docs.size(), 0);
  // No document's flush waits for the writing of another's temporary. A job beside this
  // thread has what it throws swallowed: a throw must still leave its document failed.
  std::vector<std::function<void()>> temporaries;
  for (size_t i = 0; i < docs.size(); ++i)
    temporaries.push_back([&docs, &out, &flushed, i] {
      const Doc& doc = docs[i];
      try {
        if ((out[i] = create_parent(doc.path))) return;
        const fs::path tmp = json_temporary_of(doc.path);
        auto fd = create_new(tmp);
        if (!fd) {
          out[i] = fd.error();
          return;
        }
        if (!(out[i] = write_all(*fd, *doc.text))) {
          try {
            parsed_documents().writing(doc.path, doc.text);
          } catch (...) {
            // Only the parse kept beside the write is lost.
          }
          flushed[i] = !(out[i] = flush_and_close(*fd));
        }
        if (!flushed[i]) {
          std::error_code ec;
          fs::remove(tmp, ec);
        }
      } catch (const std::exception& e) {
        out[i] = std::string("not written: ") + e.what();
      } catch (...) {
        out[i] = "not written";
      }
    });
  run_together(temporaries);

  std::vector<fs::path> folders;
  std::vector<int> replaced;  // each replaced file, held past its rename (release_behind)
  for (size_t i = 0; i < docs.size(); ++i) {
    if (!flushed[i]) {
      // A job whose report itself threw (memory still short) left no reason.
      if (!out[i]) out[i] = "not written";
      continue;
    }
    const Doc& doc = docs[i];
    if (doc.target != Target::Parsed) move_aside_corrupt(doc.path);
    if (int old = ::open(doc.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); old >= 0) replaced.push_back(old);
    if ((out[i] = replace_with(json_temporary_of(doc.path), doc.path, *doc.text, /*flush=*/false))) continue;
    fs::path folder = doc.path.parent_path();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  release_behind(replaced);
  if (folders_ == Folders::Behind) {
    if (!folders.empty()) folder_flusher().add(folders);
    return out;
  }
  std::vector<std::function<void()>> folder_flushes;
  for (const fs::path& folder : folders) folder_flushes.push_back([&folder] { flush_folder(folder); });
  run_together(folder_flushes);
  return out;
}

ErrorText write_text_atomic(const fs::path& path, std::string_view text) {
  return write_text_atomic(path, text, std::nullopt);
}

ErrorText write_text_atomic(const fs::path& path, std::string_view text, std::optional<unsigned> mode) {
  if (auto err = create_parent(path)) return err;
  std::string name = path.filename().string();
  if (name.empty() || !is_valid_utf8(name)) name = "file";
  remove_stale_temporaries(path.parent_path(), name);
  fs::path tmp = path.parent_path() / (name + ".tmp_" + uuid_hex_prefix(kTemporarySuffixHex));
  if (auto err = write_new(tmp, text, mode)) return err;
  return replace_with(tmp, path, text);
}

ErrorText write_file_bytes(const fs::path& path, std::string_view bytes) {
  if (auto err = create_parent(path)) return err;
  if (auto err = write_whole(path, bytes)) return err;
  flush_folder_of(path);
  return std::nullopt;
}

}  // namespace state

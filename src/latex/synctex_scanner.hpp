// SyncTeX data read in process with TeX Live's parser library (libsynctex): one parsed
// scanner per PDF, kept while the PDF and its SyncTeX file stay as they were, and shared by
// every lookup of the command thread and of the chat jobs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct synctex_scanner_t;  // the library's scanner, kept out of this header

namespace latex {

// The first box the library answers for a source line, in PDF points from the page's
// top-left corner.
struct SynctexBox {
  int page = 0;
  float x = 0, y = 0;           // the point
  float h = 0, v = 0;           // the box's left edge and bottom (baseline plus depth)
  float width = 0, height = 0;  // the height counts the depth
};

// What the library answers for a spot on a page: the input file of the first record, and
// the line of the last record (the synctex program prints the one input with every line).
struct SynctexSpot {
  std::string input;  // as TeX recorded it
  int line = 0;
};

// One parsed SyncTeX file. The library keeps a query's results inside the scanner, so every
// query holds this scanner's lock from the query to its last result.
class SynctexScanner {
 public:
  // The SyncTeX data beside `output` (the PDF), parsed whole; nothing when there is none or
  // the library cannot read it.
  static std::unique_ptr<SynctexScanner> open(const std::filesystem::path& output);
  ~SynctexScanner();
  SynctexScanner(const SynctexScanner&) = delete;
  SynctexScanner& operator=(const SynctexScanner&) = delete;

  // Nothing when the input name is unknown or the line typeset nothing.
  std::optional<SynctexBox> view(const std::string& input, int line, int column);
  // Nothing when nothing lies at the spot.
  std::optional<SynctexSpot> edit(int page, float x, float y);

 private:
  explicit SynctexScanner(synctex_scanner_t* scanner) : scanner_(scanner) {}
  std::mutex mutex_;
  synctex_scanner_t* scanner_;
};

// How the PDF and the two SyncTeX names beside it stood when a scanner was read: a compile
// changes at least one of them (TeX writes the SyncTeX file anew and renames it into place).
struct SynctexFileState {
  bool exists = false;
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uintmax_t inode = 0;
  bool operator==(const SynctexFileState&) const = default;
};
struct SynctexFingerprint {
  SynctexFileState output, plain, gz;
  bool operator==(const SynctexFingerprint&) const = default;
};
SynctexFingerprint synctex_fingerprint(const std::filesystem::path& output);

// Whether the library survives parsing the SyncTeX data of `output`: the distribution's
// synctex program (the same library) parses it in a child first. The library crashes or
// hangs on some malformed files, and one in a project must not take the program down with
// the author's unsaved text. False as well when there is no synctex program.
bool synctex_parse_survives(const std::filesystem::path& output);

// Scanners by PDF path, at most `capacity` of them (the least recently used goes first), each
// dropped once unused for `idle`. A scanner in use when it is dropped lives until its last
// lookup ends. Each new SyncTeX file is vetted once before it is parsed here.
class SynctexCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Vet = std::function<bool(const std::filesystem::path& output)>;
  struct Limits {
    std::size_t capacity = 4;
    std::chrono::steady_clock::duration idle = std::chrono::minutes(5);
  };
  explicit SynctexCache(Limits limits, Clock clock = &std::chrono::steady_clock::now,
                        Vet vet = &synctex_parse_survives);
  ~SynctexCache();
  SynctexCache(const SynctexCache&) = delete;
  SynctexCache& operator=(const SynctexCache&) = delete;

  // The scanner of `output` (an absolute path): the kept one while its files are unchanged,
  // else read anew. Null when the PDF has no SyncTeX data the library can read (nothing is
  // kept for it then). Two callers asking at once for a PDF not yet read wait for one parse.
  std::shared_ptr<SynctexScanner> scanner(const std::filesystem::path& output);
  // Drops the scanners unused for longer than the idle limit.
  void sweep();
  // A thread that sweeps every minute (or every idle limit, when shorter), so an idle
  // scanner is freed even when no lookup comes again. Stopped by the destructor.
  void start_janitor();

 private:
  struct Entry {
    std::mutex reading;  // held while the file is checked and parsed; guards the three below
    bool read = false;
    SynctexFingerprint fingerprint;
    std::shared_ptr<SynctexScanner> scanner;
    std::chrono::steady_clock::time_point last_used;  // under the cache's lock
  };
  const Limits limits_;
  const Clock clock_;
  const Vet vet_;
  std::mutex mutex_;  // guards entries_ and each entry's last_used; never held while parsing
  std::map<std::string, std::shared_ptr<Entry>> entries_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread janitor_;
};

// The process's cache: 4 scanners, each kept 5 minutes after its last use.
SynctexCache& synctex_cache();

}  // namespace latex

#include "latex/synctex_scanner.hpp"

#include "latex/tex_programs.hpp"
#include "platform/process.hpp"

#include <synctex_parser.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace latex {

namespace fs = std::filesystem;

namespace {

// A parse of the largest documents takes a second or two.
constexpr std::chrono::seconds kVetTimeLimit{60};

// The library asks for, and may switch, the process's numeric locale while it parses
// (setlocale is not thread-safe): one parse at a time in the whole process.
std::mutex& parse_mutex() {
  static std::mutex m;
  return m;
}

SynctexFileState file_state(const fs::path& path) {
  struct stat info {};
  SynctexFileState s;
  if (::stat(path.c_str(), &info) != 0) return s;
  s.exists = true;
  s.size = static_cast<std::uintmax_t>(info.st_size);
  s.mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  s.inode = static_cast<std::uintmax_t>(info.st_ino);
  return s;
}

}  // namespace

std::unique_ptr<SynctexScanner> SynctexScanner::open(const fs::path& output) {
  synctex_scanner_p scanner = nullptr;
  {
    std::lock_guard lock(parse_mutex());
    scanner = synctex_scanner_new_with_output_file(output.c_str(), nullptr, 1);
  }
  if (!scanner) return nullptr;
  return std::unique_ptr<SynctexScanner>(new SynctexScanner(scanner));
}

// The library keeps its 32 KB read buffer past this (one a parse, so bounded by the
// compiles; the sanitizer builds suppress the library's leaks).
SynctexScanner::~SynctexScanner() {
  synctex_scanner_free(scanner_);
}

std::optional<SynctexBox> SynctexScanner::view(const std::string& input, int line, int column) {
  std::lock_guard lock(mutex_);
  // The query prints a warning for a name it does not know: the name is asked first, as the
  // query itself asks it.
  if (synctex_scanner_get_tag(scanner_, input.c_str()) == 0) return std::nullopt;
  if (synctex_display_query(scanner_, input.c_str(), line, column, 0) == 0) return std::nullopt;
  synctex_node_p node = synctex_scanner_next_result(scanner_);
  if (!node) return std::nullopt;
  SynctexBox box;
  box.page = synctex_node_page(node);
  box.x = synctex_node_visible_h(node);
  box.y = synctex_node_visible_v(node);
  box.h = synctex_node_box_visible_h(node);
  box.v = synctex_node_box_visible_v(node) + synctex_node_box_visible_depth(node);
  box.width = synctex_node_box_visible_width(node);
  box.height = synctex_node_box_visible_height(node) + synctex_node_box_visible_depth(node);
  return box;
}

std::optional<SynctexSpot> SynctexScanner::edit(int page, float x, float y) {
  std::lock_guard lock(mutex_);
  if (synctex_edit_query(scanner_, page, x, y) == 0) return std::nullopt;
  synctex_node_p node = synctex_scanner_next_result(scanner_);
  if (!node) return std::nullopt;
  const char* input = synctex_scanner_get_name(scanner_, synctex_node_tag(node));
  if (!input) return std::nullopt;
  SynctexSpot spot{input, synctex_node_line(node)};
  while ((node = synctex_scanner_next_result(scanner_))) spot.line = synctex_node_line(node);
  return spot;
}

SynctexFingerprint synctex_fingerprint(const fs::path& output) {
  fs::path plain = output, gz = output;
  plain.replace_extension(".synctex");
  gz.replace_extension(".synctex.gz");
  return {file_state(output), file_state(plain), file_state(gz)};
}

bool synctex_parse_survives(const fs::path& output) {
  auto synctex = find_tex_binary("synctex");
  if (!synctex) return false;
  platform::ProcessSpec spec;
  spec.program = synctex->program;
  // A name no input has: the program parses the whole file, then finds nothing.
  spec.args = {"view", "-i", "1:0:?", "-o", output.string()};
  spec.cwd = output.parent_path();
  spec.timeout = kVetTimeLimit;
  spec.keep_stdout = false;
  return platform::run_process(spec).success();
}

SynctexCache::SynctexCache(Limits limits, Clock clock, Vet vet)
    : limits_(limits), clock_(std::move(clock)), vet_(std::move(vet)) {}

SynctexCache::~SynctexCache() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (janitor_.joinable()) janitor_.join();
}

std::shared_ptr<SynctexScanner> SynctexCache::scanner(const fs::path& output) {
  const std::string key = output.string();
  const SynctexFingerprint now = synctex_fingerprint(output);
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    std::shared_ptr<Entry>& slot = entries_[key];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
    entry->last_used = clock_();
  }
  std::shared_ptr<SynctexScanner> found;
  {
    std::lock_guard reading(entry->reading);
    if (!entry->read || !(entry->fingerprint == now)) {
      entry->scanner.reset();  // the old one goes before the new one is read
      const bool data = now.plain.exists || now.gz.exists;
      entry->scanner = data && vet_(output) ? SynctexScanner::open(output) : nullptr;
      entry->fingerprint = now;
      entry->read = true;
    }
    found = entry->scanner;
  }
  std::vector<std::shared_ptr<Entry>> dropped;  // freed after the lock is let go
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (!found) {
    // A PDF without data the library reads takes no room from those with it.
    if (it != entries_.end() && it->second == entry) entries_.erase(it);
    return found;
  }
  // Reading a large file can take longer than the idle limit, and a sweep meanwhile drops the
  // entry: the scanner just read is the newest, so it is kept all the same.
  entry->last_used = clock_();
  if (it == entries_.end()) entries_.emplace(key, entry);
  // The entry just used is the newest, so it stays.
  while (entries_.size() > std::max<std::size_t>(limits_.capacity, 1)) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second->last_used < b.second->last_used;
    });
    dropped.push_back(std::move(oldest->second));
    entries_.erase(oldest);
  }
  return found;
}

void SynctexCache::sweep() {
  std::vector<std::shared_ptr<Entry>> dropped;  // freed after the lock is let go
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second->last_used > limits_.idle) {
      dropped.push_back(std::move(it->second));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void SynctexCache::start_janitor() {
  std::lock_guard lock(mutex_);
  if (janitor_.joinable()) return;
  janitor_ = std::thread([this] {
    // A scanner outlives its idle limit by at most one period.
    const auto period = std::min<std::chrono::steady_clock::duration>(limits_.idle, std::chrono::minutes(1));
    while (true) {
      {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, period, [this] { return stopping_; })) return;
      }
      sweep();
    }
  });
}

SynctexCache& synctex_cache() {
  // Never destroyed: a chat job may still look something up while the process ends.
  static SynctexCache* cache = [] {
    auto* c = new SynctexCache(SynctexCache::Limits{});
    c->start_janitor();
    return c;
  }();
  return *cache;
}

}  // namespace latex

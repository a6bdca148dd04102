// The baselines of the dispatch benchmark, one answer line a request line, flushed like the
// test host's answers:
//   bench_json_echo              parses each line and writes it back as {"ok": VALUE}
//   bench_json_echo --file FILE  also does what saving a preference costs at the least: reads
//                                FILE and parses it, sets one key from the request, writes it
//                                pretty to FILE.tmp, flushes it to the disk, renames it over
//                                FILE and flushes the folder (as the atomic writers do)
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

std::string read_all(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

bool replace_durably(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  std::string folder = std::filesystem::path(path).parent_path().string();
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ok = ::fsync(dir) == 0 && ok;
    ::close(dir);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = argc == 3 && std::strcmp(argv[1], "--file") == 0 ? argv[2] : nullptr;
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (file) {
      auto doc = nlohmann::json::parse(read_all(file), nullptr, false);
      if (!doc.is_object()) doc = nlohmann::json::object();
      doc["editor_prefs"] = value.is_object() ? value["args"] : nlohmann::json();
      if (!replace_durably(file, doc.dump(2))) return 1;
    }
    std::string out = nlohmann::json{{"ok", value}}.dump();
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}

#include "core/documents.hpp"

#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace state {
namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

ErrorText create_parent(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

ErrorText write_whole(const fs::path& path, std::string_view bytes) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return errno_text(errno ? errno : EIO);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) return errno_text(errno ? errno : EIO);
  return std::nullopt;
}

// Rename the temporary over the target; when that fails write the target directly.
ErrorText replace_with(const fs::path& tmp, const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (!ec) return std::nullopt;
  if (auto err = write_whole(target, bytes)) return err;
  fs::remove(tmp, ec);
  return std::nullopt;
}

}  // namespace

Result<std::string> read_file_bytes(const fs::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Result<std::string>::fail(errno_text(errno ? errno : ENOENT));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return Result<std::string>::fail(errno_text(errno ? errno : EIO));
  return Result<std::string>::ok(std::move(buf).str());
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

ErrorText save_json_atomic(const fs::path& path, const Json& value) {
  if (auto err = create_parent(path)) return err;
  fs::path tmp = path;
  tmp.replace_extension("tmp");
  std::string text = dump_pretty(value);
  if (auto err = write_whole(tmp, text)) return err;
  move_aside_corrupt(path);
  return replace_with(tmp, path, text);
}

ErrorText write_text_atomic(const fs::path& path, std::string_view text) {
  if (auto err = create_parent(path)) return err;
  std::string name = path.filename().string();
  if (name.empty() || !is_valid_utf8(name)) name = "file";
  fs::path tmp = path.parent_path() / (name + ".tmp_" + uuid_hex_prefix(6));
  if (auto err = write_whole(tmp, text)) return err;
  return replace_with(tmp, path, text);
}

ErrorText write_file_bytes(const fs::path& path, std::string_view bytes) {
  if (auto err = create_parent(path)) return err;
  return write_whole(path, bytes);
}

}  // namespace state

#include "core/paths.hpp"

#include "core/text.hpp"

#include <cstdlib>

namespace state {
namespace {

// A variable set to an empty string comes back as empty text, not as unset, so callers test for
// blanks themselves.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;  // not valid Unicode counts as unset
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

fs::path home_dir() {
  if (auto v = env_text("USERPROFILE"); v && !is_blank(*v)) return fs::path(*v);
  auto drive = env_text("HOMEDRIVE");
  auto hpath = env_text("HOMEPATH");
  // Glued as text, because HOMEPATH brings its own leading separator: "C:" and "\Users\me" give
  // "C:\Users\me".
  if (drive && hpath) return fs::path(*drive + *hpath);
  if (auto v = env_text("HOME"); v && !is_blank(*v)) return fs::path(*v);
  return fs::path(".");
}

fs::path codex_home_dir(const fs::path& home) {
  if (auto v = env_text("CODEX_HOME"); v && !is_blank(*v)) return fs::path(trim_unicode(*v));
  return home / ".codex";
}

fs::path default_data_dir() {
  if (auto v = env_text("TAVRIN_DATA_DIR")) {
    std::string trimmed = trim_unicode(*v);
    if (!trimmed.empty()) return fs::path(trimmed);
  }
  return home_dir() / ".gemini" / "antigravity" / "plugin_data" / "tavrin";
}

// Links are not followed, so "/a/link/../b" becomes "/a/b" even when link points into another
// folder.
fs::path normalize_lexical(const fs::path& path) {
  fs::path start = path;
  if (!start.is_absolute()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // When the current folder cannot be read, "." stands in and the loop below drops it, so the
    // result stays relative.
    start = (ec ? fs::path(".") : cwd) / path;
  }
  fs::path out;
  for (const fs::path& part : start) {
    std::string p = part.string();
    // A trailing slash shows up as an empty last part; skipping it makes "/a/b/" and "/a/b" come
    // out the same.
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      // At the root there is nothing left to remove, so "/../x" becomes "/x".
      if (out.has_relative_path()) out = out.parent_path();
      continue;
    }
    out /= part;
  }
  return out.empty() ? start.root_path() : out;
}

fs::path strip_win_verbatim(const fs::path& path) {
  std::string text = utf8_lossy(path.string());
  // The longer prefix goes first because it also begins with the shorter one: "\\?\UNC\srv\share"
  // becomes "\\srv\share", while "\\?\C:\x" becomes "C:\x".
  if (text.size() >= 8 && starts_with(text, "\\\\?\\UNC\\")) return fs::path("\\\\" + text.substr(8));
  if (text.size() >= 4 && starts_with(text, "\\\\?\\")) return fs::path(text.substr(4));
  return path;
}

fs::path canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (!ec) return strip_win_verbatim(resolved);
  // Any failure lands here, a loop of links or a folder that may not be searched as well as a
  // missing file.
  return strip_win_verbatim(normalize_lexical(path));
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

// The key of a path below a linked folder can change once something is created there, since links
// are resolved only for paths that exist.
std::string path_key(const fs::path& path) { return path_text(canonical_path(path)); }

// Escapes become raw bytes first and UTF-8 is repaired at the end, because one character may span
// several escapes: "%C3%A9" is a single "é". A "%" without two hex digits after it stays as
// written.
std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        // With the loop's own step this passes the whole escape, so nothing is decoded twice:
        // "%2541" gives "%41", not "A".
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return utf8_lossy(bytes);
}

namespace {

// The path a path argument's text names, not yet checked: nothing for a blank text.
std::optional<fs::path> named_path(const std::string& given) {
  std::string text = trim_unicode(given);
  if (text.empty()) return std::nullopt;
  // A file:/// address keeps its leading "/" here, so both forms drop "file://" alone.
  std::string raw = starts_with(text, "file://") ? percent_decode_lossy(text.substr(7)) : text;
  if (raw.empty()) return std::nullopt;
  return fs::path(raw);
}

constexpr size_t kShownArgumentChars = 200;

}  // namespace

std::optional<fs::path> normalize_raw_path(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  auto p = named_path(value->get_ref<const std::string&>());
  if (!p || !p->is_absolute()) return std::nullopt;
  // Should the file vanish after this test, canonical_path falls back to the same lexical form as
  // the next line.
  if (path_exists(*p)) return canonical_path(*p);
  return strip_win_verbatim(normalize_lexical(*p));
}

// Keys are tried in the order of kPathArgumentKeys and the first relative path decides the
// message. Values that are not strings are passed over.
std::optional<std::string> relative_path_refusal(const Json& args) {
  for (std::string_view key : kPathArgumentKeys) {
    const Json* value = json_get(args, key);
    if (!value || !value->is_string()) continue;
    const std::string& text = value->get_ref<const std::string&>();
    auto p = named_path(text);
    if (!p || p->is_absolute()) continue;
    std::string shown = utf8_lossy(text);
    // The limit counts characters, so the cut never splits one: a text of 201 characters shows its
    // first 200 and the ellipsis.
    if (utf8_length(shown) > kShownArgumentChars) shown = utf8_prefix(shown, kShownArgumentChars) + "\u2026";
    return std::string(key) + " must be an absolute path, not \"" + shown + "\"";
  }
  return std::nullopt;
}

std::optional<fs::path> normalize_raw_path(const Json& args, std::string_view key) {
  return normalize_raw_path(json_get(args, key));
}

std::string ext_lower(const fs::path& path) {
  fs::path name = path.filename();
  std::string ext = name.extension().string();  // "" for ".bashrc", "." for "notes."
  // An extension that is not valid UTF-8 counts as none, rather than being returned with
  // replacement characters.
  if (ext.empty() || !is_valid_utf8(ext)) return "";
  return ascii_lower(ext);
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  // An error gives false, so a path that cannot be examined reads as missing.
  return fs::exists(path, ec);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace state

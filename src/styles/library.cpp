/*
 * Keeps the style folder and its index in agreement and turns names and Markdown into ids and
 * titles. load_styles_index checks the stored profiles against the files on disk, adopts files
 * without a profile, and then filters the active ids by the result. It compares ids in the
 * lower-cased form that safe_style_id gives, and that form also names the file. The repaired index
 * lives only in the returned value until a caller passes it to save_styles_index, so a load
 * without a save leaves the repair to be done again.
 */
#include "styles/library.hpp"

#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "styles/text_edges.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>

namespace styles {
namespace {

constexpr size_t kMaxIdBytes = 80;
constexpr size_t kSlugChars = 48;
constexpr size_t kTitleChars = 64;
constexpr size_t kHeadingLinesWithoutFrontMatter = 20;

// "# Title" (after trimming the line): the title, else "".
std::string heading_title(std::string_view line) {
  std::string trimmed = state::trim_unicode(line);
  if (!state::starts_with(trimmed, "# ")) return {};
  return state::trim_unicode(std::string_view(trimmed).substr(2));
}

std::string first_heading(std::string_view text, size_t max_lines) {
  size_t n = 0;
  for (std::string_view line : state::split_lines(text)) {
    if (n++ >= max_lines) break;
    if (std::string title = heading_title(line); !title.empty()) return title;
  }
  return {};
}

std::string strip_all(std::string text, char quote) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] == quote) ++b;
  while (e > b && text[e - 1] == quote) --e;
  return text.substr(b, e - b);
}

std::string front_matter_name(std::string_view front) {
  for (std::string_view line : state::split_lines(front)) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!state::iequals_ascii(state::trim_unicode(line.substr(0, colon)), "name")) continue;
    // Only the first colon splits the line, so name: A: B gives A: B. Double quotes go first and
    // single ones after, which turns "'A'" into A.
    std::string value = strip_all(strip_all(state::trim_unicode(line.substr(colon + 1)), '"'), '\'');
    if (!value.empty()) return value;
  }
  return {};
}

std::string find_title(std::string_view markdown) {
  std::string_view text = markdown;
  while (state::starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string body = trim_start(text);
  if (state::starts_with(body, "---")) {
    std::string_view after = std::string_view(body).substr(3);
    size_t close = after.find("\n---");
    // Only a closed front matter is split off, and then the whole rest is searched for a heading
    // before the name is tried. Without a closing line the search falls through to the bounded
    // scan below.
    if (close != std::string_view::npos) {
      std::string_view front = after.substr(0, close);
      std::string_view rest = after.substr(close + 4);
      if (std::string t = first_heading(rest, SIZE_MAX); !t.empty()) return t;
      if (std::string t = front_matter_name(front); !t.empty()) return t;
    }
  }
  return first_heading(body, kHeadingLinesWithoutFrontMatter);
}

// Renames a loose file to the file name of its id unless something already has that name
// (a second copy of the style in other letter case must not be overwritten).
bool rename_to_id_file(const fs::path& from, const fs::path& to) {
  // The check and the rename are one step in the kernel, so a file already at the target name is
  // not overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) {  // a file system without the no-replace rename
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link at the target counts as a
    // taken name.
    if (fs::exists(fs::symlink_status(to, ec))) return false;
    fs::rename(from, to, ec);
    return !ec;
  }
  // Another reader of the library renamed it a moment ago.
  return errno == ENOENT && state::is_file(to);
}

}  // namespace

fs::path styles_dir(const fs::path& data_dir) {
  fs::path dir = data_dir / "writing_styles";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

fs::path styles_index_path(const fs::path& data_dir) { return styles_dir(data_dir) / "index.json"; }

fs::path style_md_path(const fs::path& data_dir, std::string_view id) {
  return styles_dir(data_dir) / (std::string(id) + ".md");
}

bool is_reserved_device_name(std::string_view id) {
  std::string lower = state::ascii_lower(id);
  static const std::array<std::string_view, 4> kNames = {"aux", "con", "nul", "prn"};
  for (std::string_view n : kNames)
    if (lower == n) return true;
  // Only a single digit from 1 to 9 after the prefix matches: com1 is reserved, com0 and com10 are
  // not.
  return lower.size() == 4 && (state::starts_with(lower, "com") || state::starts_with(lower, "lpt")) &&
         lower[3] >= '1' && lower[3] <= '9';
}

std::string safe_style_id(std::string_view text) {
  std::string id = state::trim_unicode(text);
  if (!state::is_plain_id(id, kMaxIdBytes)) return {};
  id = state::ascii_lower(id);
  if (is_reserved_device_name(id)) return {};
  return id;
}

std::string slugify_style_id(std::string_view name) {
  std::string trimmed = state::trim_unicode(name);
  std::string slug;
  bool last_dash = false;
  for (size_t i = 0; i < trimmed.size();) {
    const unsigned char lead = static_cast<unsigned char>(trimmed[i]);
    // The lead byte gives the length of a UTF-8 character, so a multi-byte blank reaches
    // trim_unicode whole instead of in pieces.
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::string_view ch = std::string_view(trimmed).substr(i, len);
    i += len;
    if (len == 1 && state::is_ascii_alnum(ch[0])) {
      slug.push_back(state::ascii_lower(ch)[0]);
      last_dash = false;
    } else if (ch == "-" || ch == "_" || state::trim_unicode(ch).empty()) {
      // A separator adds a dash only after some text and never twice in a row: "a - b" becomes
      // a-b. last_dash stays set until the next letter or digit.
      if (!slug.empty() && !last_dash) slug.push_back('-');
      last_dash = true;
    }
    // Anything else (punctuation, letters outside ASCII) is dropped and leaves the flag.
  }
  size_t b = slug.find_first_not_of('-');
  if (b == std::string::npos) slug.clear();
  else slug = slug.substr(b, slug.find_last_not_of('-') - b + 1);
  // A slug of two characters or fewer takes the hashed form below. "AI" gives ai, two bytes, and
  // so ends up as style_ followed by eight characters of a hash over the name and the time.
  if (slug.size() > 2) {
    // The cut comes before the device-name test, so the suffix is not cut off again: con becomes
    // con-style.
    slug = slug.substr(0, kSlugChars);
    if (is_reserved_device_name(slug)) slug += "-style";
    return slug;
  }
  char when[64];
  std::snprintf(when, sizeof when, "%.6f", state::now_ts_f64());
  return "style_" + state::sha16_hex(std::string(name) + "_" + when).substr(0, 8);
}

std::string derive_title_from_markdown(std::string_view markdown, std::string_view fallback) {
  std::string title = find_title(markdown);
  if (title.empty()) title = state::trim_unicode(fallback);
  if (title.empty()) title = "Writing Style";
  return state::utf8_prefix(title, kTitleChars);
}

Json load_styles_index(const fs::path& data_dir) {
  Json index = Json::object();
  if (auto stored = state::load_json_value(styles_index_path(data_dir)); stored && stored->is_object())
    index = std::move(*stored);
  if (!index.contains("activeIds")) index["activeIds"] = Json::array();
  if (!index.contains("profiles")) index["profiles"] = Json::array();
  if (!index.contains("syncExternalAi")) index["syncExternalAi"] = true;
  const fs::path dir = styles_dir(data_dir);

  std::set<std::string> known;
  Json profiles = Json::array();
  if (index["profiles"].is_array()) {
    for (const Json& p : index["profiles"]) {
      // The profile is kept as stored while known takes its safe id, so the later steps compare
      // ids in one form. A profile whose file is gone drops out.
      std::string id = safe_style_id(state::json_string_or(p, "id"));
      if (id.empty() || !state::is_file(dir / (id + ".md"))) continue;
      profiles.push_back(p);
      known.insert(id);
    }
  }

  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || state::ext_lower(it->path()) != ".md") continue;
    std::string stem = it->path().stem().string();
    std::string id = safe_style_id(state::is_valid_utf8(stem) ? stem : "");
    // A file whose id already has a profile is skipped before any rename: with foo listed, a loose
    // Foo.md beside foo.md stays as it is.
    if (id.empty() || known.count(id)) continue;
    const fs::path id_file = dir / (id + ".md");
    // Without the rename the id would name no file or a different one, so a file that cannot be
    // renamed is not adopted.
    if (it->path().filename() != id_file.filename() && !rename_to_id_file(it->path(), id_file)) continue;
    auto text = state::read_text_file(id_file);
    // Noting the id at once keeps a second file with the same safe id, or the renamed file met
    // again by the iterator, from adding another profile.
    known.insert(id);
    profiles.push_back(Json{{"id", id},
                            {"name", derive_title_from_markdown(text ? *text : "", id)},
                            {"fileName", id + ".md"},
                            {"sourceDesc", "Local Markdown file"},
                            {"updatedAt", state::now_ts_f64()}});
  }

  Json active = Json::array();
  if (index["activeIds"].is_array()) {
    for (const Json& a : index["activeIds"]) {
      if (!a.is_string()) continue;
      std::string id = safe_style_id(a.get<std::string>());
      // known never holds an empty id, so an invalid active id falls out together with those of
      // dropped profiles. Order and repeats are kept.
      if (known.count(id)) active.push_back(id);
    }
  }
  index["profiles"] = std::move(profiles);
  index["activeIds"] = std::move(active);
  return index;
}

void save_styles_index(const fs::path& data_dir, const Json& index) {
  (void)state::save_json_atomic(styles_index_path(data_dir), index);
}

std::vector<std::string> active_style_ids(const Json& index) {
  std::vector<std::string> ids;
  const Json* active = state::json_get(index, "activeIds");
  if (!active || !active->is_array()) return ids;
  for (const Json& a : *active) {
    if (!a.is_string()) continue;
    if (std::string id = safe_style_id(a.get<std::string>()); !id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

std::string style_display_name(const Json& index, std::string_view id) {
  const Json* profiles = state::json_get(index, "profiles");
  if (profiles && profiles->is_array()) {
    for (const Json& p : *profiles) {
      const Json* pid = state::json_get(p, "id");
      if (!pid || !pid->is_string() || pid->get<std::string>() != id) continue;
      const Json* name = state::json_get(p, "name");
      return name && name->is_string() ? name->get<std::string>() : std::string(id);
    }
  }
  return std::string(id);
}

}  // namespace styles

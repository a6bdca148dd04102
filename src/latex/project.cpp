/*
 * Maps an open PDF to its LaTeX project and turns relative paths into absolute ones inside it.
 * resolve_project_any_file checks a path first as text, then against the file system, and yields
 * the ResolvedProjectFile that the write functions take. Since folders may change between that
 * check and the write, the writers walk the parents again and test each one. rel_posix is the
 * shared containment test; it compares components without resolving links, so its callers here
 * pass canonical paths where links matter.
 */
#include "latex/project.hpp"

#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "latex/project_walk.hpp"

#include <climits>

#include <algorithm>
#include <system_error>
#include <vector>

namespace latex {

using state::Result;

namespace {

const std::string kNameTooLong = std::make_error_code(std::errc::filename_too_long).message();

}  // namespace

bool is_text_ext(std::string_view ext) {
  return std::find(TEXT_EXTS.begin(), TEXT_EXTS.end(), ext) != TEXT_EXTS.end();
}

namespace {

// Gives nothing for a name that is not UTF-8, so such a file is not matched by the PDF's name and
// the later rules of choose_main decide.
std::optional<std::string> utf8_stem(const fs::path& path) {
  std::string stem = path.stem().string();
  if (!state::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

bool names_document_class(const fs::path& file) {
  auto text = state::read_text_file(file);
  if (!text) return false;
  return state::utf8_prefix(*text, 4000).find("\\documentclass") != std::string::npos;
}

// Picks by falling preference: a stem equal to the PDF's, the stem main, a file naming a document
// class, then the smallest path. For paper.pdf beside main.tex and Paper.tex the first rule gives
// Paper.tex, since case is ignored. The candidates must not be empty, because the last line
// dereferences the result of min_element.
fs::path choose_main(const std::vector<fs::path>& candidates, const std::optional<std::string>& given) {
  if (given) {
    for (const auto& c : candidates) {
      auto stem = utf8_stem(c);
      if (stem && state::iequals_ascii(*stem, *given)) return c;
    }
  }
  for (const auto& c : candidates)
    if (state::iequals_ascii(c.stem().string(), "main")) return c;
  for (const auto& c : candidates)
    if (names_document_class(c)) return c;
  // fs::path compares component by component, each by its bytes on POSIX.
  return *std::min_element(candidates.begin(), candidates.end());
}

}  // namespace

LatexProject resolve_latex_project(const fs::path& path) {
  fs::path canonical = state::canonical_path(path);
  LatexProject project;
  project.root = canonical.has_parent_path() && canonical.parent_path() != canonical ? canonical.parent_path()
                                                                                      : fs::path(".");
  std::optional<std::string> given = utf8_stem(canonical);

  // Resolved once: no link is followed below it, so the files found need no resolving.
  fs::path walk_root = state::canonical_path(project.root);
  std::vector<fs::path> tex_files;
  walk_project(walk_root, [&](const WalkEntry& e) {
    if (e.is_regular_file() && e.ext_lower() == ".tex") tex_files.emplace_back(e.path);
  });
  if (tex_files.empty()) return project;

  std::vector<fs::path> candidates;
  // Files directly in the root win; those in subfolders are considered only when the root holds no
  // .tex file.
  for (const auto& f : tex_files)
    if (f.parent_path() == walk_root) candidates.push_back(f);
  if (candidates.empty()) candidates = tex_files;
  project.main_tex = choose_main(candidates, given);
  return project;
}

// Compares whole components, so /a/proj2/x.tex is outside /a/proj although the text starts alike.
// With root /a/proj, the path /a/proj/ch/one.tex gives ch/one.tex.
Result<std::string> rel_posix(const fs::path& root, const fs::path& path) {
  // A trailing slash yields an empty last component, which would otherwise make /a/proj/ differ
  // from /a/proj.
  auto strip_empty = [](const fs::path& p) {
    std::vector<fs::path> parts;
    for (const auto& c : p)
      if (!c.empty()) parts.push_back(c);
    return parts;
  };
  std::vector<fs::path> root_parts = strip_empty(root), parts = strip_empty(path);
  if (parts.size() < root_parts.size() || !std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
    return Result<std::string>::fail("Path escapes project directory.");
  std::string rel;
  for (size_t i = root_parts.size(); i < parts.size(); ++i) {
    const std::string name = parts[i].string();
    if (name == "." || name == ".." || name == "/") return Result<std::string>::fail("Invalid relative path component.");
    if (!rel.empty()) rel += '/';
    rel += state::utf8_lossy(name);
  }
  return Result<std::string>::ok(rel);
}

namespace {

// Looks at the entry itself and not at what it points to, so a dangling link counts as existing.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The deepest existing ancestor of a missing path, made canonical, must lie inside the root;
// otherwise a link inside the project would let a later write land outside it.
bool missing_path_stays_inside(const fs::path& croot, const fs::path& joined) {
  fs::path ancestor = joined.parent_path();
  while (!entry_exists(ancestor)) {
    // At the file system's root parent_path returns the same path, so without this test the loop
    // could run forever.
    if (!ancestor.has_relative_path()) return false;
    ancestor = ancestor.parent_path();
  }
  std::error_code ec;
  fs::path real = fs::canonical(ancestor, ec);
  if (ec) return false;  // a dangling link
  return rel_posix(croot, real).has_value();
}

}  // namespace

Result<ResolvedProjectFile> resolve_project_any_file(const fs::path& root, std::string_view rel_path,
                                                     std::span<const std::string_view> allowed,
                                                     bool allow_missing) {
  using R = Result<ResolvedProjectFile>;
  std::string cleaned(rel_path);
  // Backslashes become slashes first, so ch\one.tex is split like ch/one.tex. Leading slashes are
  // dropped below, so /ch/one.tex is also read as relative to the root.
  std::replace(cleaned.begin(), cleaned.end(), '\\', '/');
  cleaned = state::trim_unicode(cleaned);
  size_t lead = cleaned.find_first_not_of('/');
  cleaned = lead == std::string::npos ? std::string() : cleaned.substr(lead);
  if (cleaned.empty() || cleaned == ".") return R::fail("Missing relPath.");

  fs::path relative;
  size_t start = 0;
  while (true) {
    size_t slash = cleaned.find('/', start);
    std::string piece = cleaned.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // With dot-dot refused, the text alone cannot climb out of the root. Empty pieces cover a//b
    // and a trailing slash, and an embedded null would cut the name short in system calls.
    if (piece.empty() || piece == "." || piece == ".." || piece.find('\0') != std::string::npos)
      return R::fail("Invalid relative path.");
    if (piece.size() > NAME_MAX) return R::fail(kNameTooLong);
    relative /= piece;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }

  fs::path croot = state::canonical_path(root);
  fs::path joined = croot / relative;
  // Checked whole before anything is looked up or created: a path the system cannot open
  // would otherwise fail only after its first few thousand folders had been made.
  if (joined.native().size() >= PATH_MAX) return R::fail(kNameTooLong);
  // An existing path is resolved, so rel_posix below judges where its links lead, and the
  // extension checked is the target's.
  if (state::path_exists(joined)) {
    joined = state::canonical_path(joined);
  } else if (entry_exists(joined) || !missing_path_stays_inside(croot, joined)) {
    // A dangling link, or a missing file below a link that leads out of the project.
    return R::fail("Path escapes project directory.");
  }
  auto rel = rel_posix(croot, joined);
  if (!rel) return R::fail(rel.error());
  std::string ext = state::ext_lower(joined);
  if (std::find(allowed.begin(), allowed.end(), ext) == allowed.end()) return R::fail("Unsupported file type: " + ext);
  if (!allow_missing && !state::is_file(joined)) return R::fail("File not found: " + *rel);
  return R::ok(ResolvedProjectFile{croot, joined, *rel});
}

Result<ResolvedProjectFile> resolve_project_file(const fs::path& pdf, std::string_view rel_path, bool allow_missing) {
  return resolve_project_any_file(resolve_latex_project(pdf).root, rel_path, TEXT_EXTS, allow_missing);
}

namespace {

// Makes the missing parents one by one, noting each folder made, and refuses to pass through
// anything that is not a plain folder inside the root (a link made meanwhile).
state::ErrorText make_parents_inside(const ResolvedProjectFile& file, std::vector<fs::path>& created) {
  // Built from rel, so only folders below the root are examined or made. A file directly in the
  // root has an empty parent and the loop does nothing.
  fs::path rel = fs::path(file.rel).parent_path();
  fs::path cur = file.root;
  for (const auto& part : rel) {
    cur /= part;
    std::error_code ec;
    fs::file_status st = fs::symlink_status(cur, ec);
    if (!fs::exists(st)) {
      // create_directory returns false without an error when the folder has appeared meanwhile, so
      // only folders made here are noted for removal. The status is then read again, because the
      // entry may no longer be what was expected.
      if (fs::create_directory(cur, ec)) created.push_back(cur);
      else if (ec) return ec.message();
      st = fs::symlink_status(cur, ec);
    }
    if (fs::is_symlink(st)) {
      // A link is passed only when it leads to a folder inside the root.
      fs::path real = fs::canonical(cur, ec);
      if (ec || !rel_posix(file.root, real) || !state::is_dir(real)) return std::string("Path escapes project directory.");
    } else if (!fs::is_directory(st)) {
      return std::string(std::make_error_code(std::errc::not_a_directory).message());
    }
  }
  return std::nullopt;
}

// Deepest first; a folder that something else has meanwhile put a file into stays.
void remove_made_folders(const std::vector<fs::path>& created) {
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    std::error_code ec;
    fs::remove(*it, ec);
  }
}

}  // namespace

state::ErrorText create_parents_inside(const ResolvedProjectFile& file) {
  std::vector<fs::path> created;
  auto err = make_parents_inside(file, created);
  if (err) remove_made_folders(created);
  return err;
}

state::ErrorText write_project_text(const ResolvedProjectFile& file, std::string_view text) {
  std::vector<fs::path> created;
  auto err = make_parents_inside(file, created);
  if (!err) err = state::write_text_atomic(file.abs, text);
  if (err) remove_made_folders(created);
  return err;
}

state::Result<std::optional<std::string>> existing_file_bytes(const fs::path& file) {
  using R = state::Result<std::optional<std::string>>;
  if (!state::is_file(file)) return R::ok(std::nullopt);
  auto bytes = state::read_file_bytes(file);
  if (!bytes) return R::fail(bytes.error());
  return R::ok(std::move(*bytes));
}

}  // namespace latex

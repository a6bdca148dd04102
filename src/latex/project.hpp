// The project behind an open PDF: its root folder, its main .tex file, and the checks
// that turn a project-relative path from the page or an AI reply into a file inside it.
#pragma once

#include "core/result.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace latex {

namespace fs = std::filesystem;

struct LatexProject {
  fs::path root;                    // the folder of the given file, never searched up or down
  std::optional<fs::path> main_tex; // canonical; absent when the project has no .tex file
};

struct ResolvedProjectFile {
  fs::path root;    // canonical
  fs::path abs;     // always inside root
  std::string rel;  // "/"-joined, names as the file system stores them
};

// The project text extensions, in ext_lower form.
inline constexpr std::array<std::string_view, 9> TEXT_EXTS = {".tex", ".bib", ".sty", ".cls", ".tikz",
                                                               ".def", ".cfg", ".txt", ".md"};
bool is_text_ext(std::string_view ext);

// Never fails: a project without .tex files has no main file.
LatexProject resolve_latex_project(const fs::path& path);

// Checks `rel_path` against `root`. A name longer than the system's file-name limit, or a
// whole path longer than its path limit, is refused. A path that does not exist yet passes only when
// `allow_missing` and its deepest existing ancestor, made canonical, lies inside the root,
// so a link inside the project cannot carry a later write outside it.
state::Result<ResolvedProjectFile> resolve_project_any_file(const fs::path& root, std::string_view rel_path,
                                                            std::span<const std::string_view> allowed,
                                                            bool allow_missing);
// The same for the project of `pdf`, with TEXT_EXTS.
state::Result<ResolvedProjectFile> resolve_project_file(const fs::path& pdf, std::string_view rel_path,
                                                        bool allow_missing);

// `path` below `root` as "/"-joined text ("" for the root itself).
state::Result<std::string> rel_posix(const fs::path& root, const fs::path& path);

// Creates the missing parent folders of a checked file one by one, refusing to pass
// through anything that is not a plain folder inside the root (a link made meanwhile).
// On failure the folders it made are removed again.
state::ErrorText create_parents_inside(const ResolvedProjectFile& file);
// Writes a checked file through the atomic text writer, its missing parents made first as
// above; a failed write removes the folders it made, so the tree stays as it was.
state::ErrorText write_project_text(const ResolvedProjectFile& file, std::string_view text);

// The raw bytes of an existing file, nothing when there is none, or why a file that is
// there cannot be read. Writers snapshot these, so a file that is not UTF-8 can still be
// restored as it was; one that cannot be read is never taken for an empty one.
state::Result<std::optional<std::string>> existing_file_bytes(const fs::path& file);

}  // namespace latex

/*
 * Looks up a program as its path plus the folder it was found in, and runs a program as a child
 * whose two output streams are joined into one text. The lookup stops at the first executable
 * match, so a TeX on PATH hides those under the fixed roots. The folder found can be passed on as
 * `tool_folder`, so that programs the child starts by name come from the same distribution.
 */
#include "latex/tex_programs.hpp"

#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace latex {

namespace {

std::vector<fs::path> sorted_entries(const fs::path& folder, bool newest_first) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A folder that is missing or cannot be read ends the loop through `ec` instead of throwing, so
  // a root that is not installed simply offers no candidates.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  std::sort(out.begin(), out.end(), [&](const fs::path& a, const fs::path& b) {
    // Names are compared as text, which puts "2024" before "2023" when newest comes first. The
    // order of the directory itself is unspecified, so without the sort the pick could vary.
    return newest_first ? a.filename().native() > b.filename().native() : a.filename().native() < b.filename().native();
  });
  return out;
}

std::optional<ProgramLocation> in_folder(const fs::path& folder, std::string_view name) {
  fs::path candidate = folder / std::string(name);
  if (!platform::is_executable_file(candidate)) return std::nullopt;
  return ProgramLocation{candidate, state::path_text(folder)};
}

// <base>/bin/<arch>: any architecture folder the distribution installed.
std::optional<ProgramLocation> in_bin_folders(const fs::path& base, std::string_view name) {
  for (const auto& arch : sorted_entries(base / "bin", false))
    if (auto hit = in_folder(arch, name)) return hit;
  return std::nullopt;
}

}  // namespace

TexSearchRoots default_tex_search_roots() { return {"/usr/local/texlive", state::home_dir() / ".TinyTeX"}; }

std::optional<ProgramLocation> find_tex_binary_in(std::string_view name, const TexSearchRoots& roots) {
  if (auto on_path = platform::find_on_path(name)) {
    return ProgramLocation{*on_path, state::path_text(on_path->parent_path())};
  }
  for (const auto& year : sorted_entries(roots.texlive, true))
    if (auto hit = in_bin_folders(year, name)) return hit;
  return in_bin_folders(roots.tinytex, name);
}

std::string file_argument(std::string_view rel_path) {
  if (!rel_path.empty() && rel_path.front() == '/') return std::string(rel_path);
  return "./" + std::string(rel_path);
}

std::optional<ProgramLocation> find_tex_binary(std::string_view name) {
  return find_tex_binary_in(name, default_tex_search_roots());
}

state::Result<SubprocessOutcome> run_subprocess_text(const fs::path& program, const std::vector<std::string>& args,
                                                     const fs::path& cwd, const std::string& tool_folder,
                                                     std::chrono::milliseconds time_limit) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.cwd = cwd;
  // TeX may write files only in the working folder and below.
  spec.env["openout_any"] = "p";
  if (!tool_folder.empty()) {
    const char* current = std::getenv("PATH");
    spec.env["PATH"] = tool_folder + ":" + (current && state::is_valid_utf8(current) ? current : "");
  }
  spec.timeout = time_limit;
  platform::ProcessResult run = platform::run_process(spec);
  // Only a program that could not be started is a failure here. One that ran and exited with an
  // error, or ran out of time, still comes back as ok, so callers must look at `exit_code` and
  // `timed_out`.
  if (!run.started)
    return state::Result<SubprocessOutcome>::fail("Failed spawning " + state::path_text(program) + ": " + run.spawn_error);
  SubprocessOutcome outcome;
  outcome.exit_code = run.exit_code;
  outcome.timed_out = run.timed_out;
  outcome.raw_output = run.out;
  if (!run.err.empty()) outcome.raw_output += "\n" + run.err;
  outcome.output = state::utf8_lossy(outcome.raw_output);
  return state::Result<SubprocessOutcome>::ok(std::move(outcome));
}

}  // namespace latex

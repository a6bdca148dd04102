// Finding the TeX distribution's programs and running them as children.
#pragma once

#include "core/result.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace latex {

namespace fs = std::filesystem;

struct ProgramLocation {
  fs::path program;
  std::string folder;  // put in front of PATH for the child
};

// PATH first, then /usr/local/texlive/<year>/bin/<arch> newest year first, then
// ~/.TinyTeX/bin/<arch>. Searched afresh on every call.
std::optional<ProgramLocation> find_tex_binary(std::string_view name);

// The fixed folders searched after PATH; tests point them at folders of their own.
struct TexSearchRoots {
  fs::path texlive;  // holds the year folders
  fs::path tinytex;  // holds bin/<arch>
};
TexSearchRoots default_tex_search_roots();
std::optional<ProgramLocation> find_tex_binary_in(std::string_view name, const TexSearchRoots& roots);

// Where a Windows build looks after PATH, in this order; each year folder of the first three
// roots is tried newest first. Kept as data: a Linux build searches TexSearchRoots instead.
struct WindowsTexFolder {
  std::string_view base;  // a folder, or an environment variable's name in braces
  std::string_view below;
  bool list_years;
};
inline constexpr WindowsTexFolder kWindowsTexFolders[] = {
    {"D:\\Application\\texlive", "bin\\windows", true},
    {"C:\\texlive", "bin\\windows", true},
    {"D:\\texlive", "bin\\windows", true},
    {"{LOCALAPPDATA}", "Programs\\MiKTeX\\miktex\\bin\\x64", false},
    {"{APPDATA}", "TinyTeX\\bin\\windows", false},
    {"{APPDATA}", "TinyTeX\\bin\\win32", false},
    {"{HOME}", ".gemini\\antigravity\\plugin_data\\tavrin\\TinyTeX\\bin\\windows", false},
};

// A project file as a child program's argument: "./name" never reads as an option
// ("-jobname=x.tex", "-pdflatex=cmd") nor, for TeX, as a format ("&fmt"). An absolute
// path is left as it is.
std::string file_argument(std::string_view rel_path);

// Generous enough for a long thesis; a TeX that loops is stopped here.
inline constexpr std::chrono::milliseconds kTexRunTimeLimit{std::chrono::minutes(10)};

struct SubprocessOutcome {
  int exit_code = -1;
  std::string output;  // stdout, then "\n" and stderr when stderr is not empty
  std::string raw_output;  // the same before decoding: TeX may cut a character at a line break
  bool timed_out = false;
};

// Runs a TeX program with openout_any=p and the tool folder in front of PATH; the failure
// text is "Failed spawning <program>: <reason>". A run that passes its time limit is killed
// with its whole process group and comes back with timed_out set.
state::Result<SubprocessOutcome> run_subprocess_text(const fs::path& program, const std::vector<std::string>& args,
                                                     const fs::path& cwd, const std::string& tool_folder,
                                                     std::chrono::milliseconds time_limit = kTexRunTimeLimit);

}  // namespace latex

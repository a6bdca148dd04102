// What a compile's bibliography and index programs would read, decided from the files the
// engine wrote, and whether they already ran on exactly that: a warm compile of an
// unchanged document runs the engine once and nothing else.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace latex {

namespace fs = std::filesystem;

// One program's input: a fingerprint of everything it reads (changing any of it changes
// the fingerprint) and the file it writes.
struct ProgramInput {
  std::string program;      // "biber", "bibtex" or "makeindex"
  std::string job;          // the file name the program is given, without extension
  std::string fingerprint;  // a hash of what it reads
  fs::path output;          // the .bbl or .ind it writes
};

// The bibliography program the engine's files ask for: biber when the engine wrote the
// stem's .bcf during this compile (biblatex), bibtex when the .aux (with the .aux files it
// inputs) holds \bibdata and \citation; nothing otherwise. The databases may come from the
// TeX tree: only those in the folder take part in the fingerprint.
std::optional<ProgramInput> bibliography_input(const fs::path& dir, const std::string& stem, double compile_started);

// makeindex for each .idx the engine wrote entries into during this compile: the stem's
// first, then the other indexes of the folder (imakeidx names one a \makeindex), by name.
std::vector<ProgramInput> index_inputs(const fs::path& dir, const std::string& stem, double compile_started);

// Whether the program already ran on this input in this folder and its output is the
// file it wrote then. Remembered for the life of the process, for a bounded number of
// documents.
bool already_ran_on(const fs::path& dir, const ProgramInput& input);
void remember_run(const fs::path& dir, const ProgramInput& input);
void forget_run(const fs::path& dir, const ProgramInput& input);

}  // namespace latex

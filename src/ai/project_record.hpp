// What a project's files are before an agent runs, and what the agent did to them: every
// project text file (its bytes), every PDF, every link named like either and every folder,
// so that a file the agent changed, deleted, swapped for a link or created is found and can
// be kept with a snapshot or put back exactly. Reads only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ai {

namespace fs = std::filesystem;

// Bounds of one record. A text file over the per-file size, or past the total, is only
// noted (its size and time), not kept; past the entry count the walk stops.
struct RecordBounds {
  std::uintmax_t file_bytes = 5u << 20;  // as the project listing offers a file to the editor
  std::uintmax_t total_bytes = 64u << 20;
  size_t entries = 20000;
};

struct RecordedEntry {
  enum class Kind { Text, Noted, Pdf, Link, Folder };
  Kind kind = Kind::Text;
  std::string bytes;  // Text: the file's bytes (not necessarily UTF-8); Link: where it points
  std::uint64_t size = 0;  // Noted: to tell whether it changed
  double mtime = 0;
  bool operator==(const RecordedEntry&) const = default;
};

struct ProjectRecord {
  // By "/"-joined path below the root, with the names as the system stores them.
  std::map<std::string, RecordedEntry> entries;
  bool complete = true;  // false when the walk stopped at the entry bound
  RecordBounds bounds;
};

// The project text files (TEXT_EXTS), PDFs, links named like either, and folders below
// `root`, at any depth; the skipped folders are not entered and no link is followed.
ProjectRecord record_project(const fs::path& root, const RecordBounds& bounds = {});

// What the agent did, against the record taken before it ran.
struct AgentEdits {
  std::map<std::string, std::string> changed;     // text files whose bytes differ now: their bytes before
  std::map<std::string, RecordedEntry> lost;      // gone, or something else in their place (a link, a folder)
  std::map<std::string, RecordedEntry::Kind> created;  // not there before (also what took a lost one's place)
  std::vector<std::string> unkept;                // noted files that changed or went: nothing kept of them
  bool complete = true;                           // false when either walk stopped at its bound

  // The agent changed the project's texts itself (new files alone do not count).
  bool changed_texts() const;
  bool empty() const { return changed.empty() && lost.empty() && created.empty() && unkept.empty() && complete; }
};

AgentEdits compare_with_disk(const ProjectRecord& before, const fs::path& root);

// What someone else left at `rel` while the agent ran (its bytes, or nothing when they
// removed it) taken as the state before the run, so that the comparison finds the agent's
// own changes only. A name the record does not cover is passed over.
void amend_record(ProjectRecord& record, const std::string& rel, const std::optional<std::string>& bytes);

}  // namespace ai

// Reading and atomic writing of JSON documents and project texts.
#pragma once

#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace state {

// The whole file as bytes; the error is the system's description.
Result<std::string> read_file_bytes(const fs::path& path);
// At most `limit` + 1 bytes of the file: a caller sees that it is over its limit without
// ever holding more of it than that.
Result<std::string> read_file_bytes_upto(const fs::path& path, std::uintmax_t limit);
// A file below `folder`, read without following a link anywhere below it: each component
// of `rel` is opened with O_NOFOLLOW, the folders as folders and the last as a plain file.
// `folder` itself is opened as it is named. At most `limit` + 1 bytes, as above.
Result<std::string> read_file_below(const fs::path& folder, const fs::path& rel, std::uintmax_t limit);
// The whole file, which must be valid UTF-8.
Result<std::string> read_text_file(const fs::path& path);

// How a read of a kept document gets its value. Copy: the kept parse is copied. Take: for a
// caller that replaces the document next (a read-modify-write under its lock): the kept
// parse itself is handed over, and a later read of the same bytes parses them again.
enum class Kept { Copy, Take };

// Never fails: a missing, unreadable, non-UTF-8 or unparsable document gives nothing.
std::optional<Json> load_json_value(const fs::path& path);
// As load_json_value for a document read with read_file_below.
std::optional<Json> load_json_below(const fs::path& folder, const fs::path& rel, Kept how = Kept::Copy);
// As load_json_value, for a document read again and again: the parse is kept beside the
// bytes it came from, and a read that finds the same bytes takes it (see Kept) instead of
// parsing them again (any change of the bytes is parsed anew). load_json_below keeps its
// documents the same way.
std::optional<Json> load_json_kept(const fs::path& path, Kept how = Kept::Copy);
// As load_json_value, but anything other than an object gives {}.
Json load_json_dict(const fs::path& path);

// Both atomic writers flush the temporary file to the disk before the rename and the folder
// after it, so a power cut leaves the old document or the new one, never an empty name.
//
// Pretty JSON through "<stem>.tmp" beside the target, then renamed over it. A target that
// exists but does not parse is first moved aside to "<name>.corrupt-<unix time>", so that
// what it held is never destroyed by the write that replaces it.
//
// A caller that has just read the target and parsed it, under the lock that guards it, says
// so with Target::Parsed: the target is then not read a second time to see whether it parses.
enum class Target { Unchecked, Parsed };
ErrorText save_json_atomic(const fs::path& path, const Json& value, Target target = Target::Unchecked);

// Several documents written as save_json_atomic writes one, for a caller that changes them
// together under one lock: each temporary is written and flushed on a thread of its own, all
// at once (the disk serves their flushes together), then renamed over their targets in the
// order added, and each folder is flushed once after the last rename. A kill leaves each
// document old or new, and the renamed ones are the first ones added; nothing is on disk for
// certain until commit returns. Documents fail alone: one that cannot be written leaves its
// target as it was and the others are still written.
class DocumentBatch {
 public:
  // When the folders are flushed after the renames. Behind: by a thread of their own while
  // commit returns at once. A crash before then may bring back the old versions of the
  // documents, each whole; for stores whose writer may lose its last change, not the
  // author's texts.
  enum class Folders { Now, Behind };
  explicit DocumentBatch(Folders folders = Folders::Now) : folders_(folders) {}
  // A document added twice is written once, with the later value, in the first one's place.
  void add(const fs::path& path, const Json& value, Target target = Target::Unchecked);
  bool empty() const { return docs_.empty(); }
  // One result per document, in the order first added; the batch is empty afterwards.
  std::vector<ErrorText> commit();

 private:
  struct Doc {
    fs::path path;
    std::shared_ptr<const std::string> text;  // shared with the parse kept beside it
    Target target;
  };
  std::vector<Doc> docs_;
  Folders folders_;
};
// A text through "<name>.tmp_<6 hex>" beside the target, then renamed over it. Such
// temporaries of the same target that a killed writer left, older than a few minutes, go first.
ErrorText write_text_atomic(const fs::path& path, std::string_view text);
// The same, the new file getting the permission bits `mode` (say, those of the file it
// replaces) instead of the usual ones.
ErrorText write_text_atomic(const fs::path& path, std::string_view text, std::optional<unsigned> mode);
// Moves an unparsable document aside; gives the new path, or nothing when it stayed.
std::optional<fs::path> move_aside_corrupt(const fs::path& path);

// Plain write of bytes (screenshots, snapshot texts): parents created, file replaced,
// flushed with its folder like the documents that name it.
ErrorText write_file_bytes(const fs::path& path, std::string_view bytes);

}  // namespace state

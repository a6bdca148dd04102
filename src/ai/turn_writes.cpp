#include "ai/turn_writes.hpp"

#include "ai/agent_files.hpp"
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "latex/project.hpp"
#include "latex/snapshots.hpp"
#include "latex/write_lock.hpp"

#include <map>
#include <system_error>

namespace ai {
namespace {

using Kind = RecordedEntry::Kind;

// A text on disk larger than this is not read into a snapshot; what it would replace stays.
constexpr std::uintmax_t kMaxSnapshottedBytes = 16u << 20;

bool keep_before_ai(state::AppState& st, const fs::path& doc, const std::string& rel, std::string_view bytes) {
  return latex::keep_in_snapshot(st, doc, state::utf8_lossy(rel), bytes, "before_ai", "ai");
}

fs::file_status entry_status(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec);
}

bool is_real_folder(const fs::file_status& s) { return fs::is_directory(s) && !fs::is_symlink(s); }

// Every folder on the way to `rel` is a real folder (not a link), as the record saw them.
bool folders_are_real(const fs::path& root, const fs::path& rel) {
  fs::path cur = root;
  for (const auto& part : rel.parent_path()) {
    cur /= part;
    if (!is_real_folder(entry_status(cur))) return false;
  }
  return true;
}

// Makes each folder of `folders` below the root a real folder again: a missing one is made,
// a link in the way removed first (never followed). A file in the way fails.
state::ErrorText make_real_folders(const fs::path& root, const fs::path& folders) {
  fs::path cur = root;
  for (const auto& part : folders) {
    cur /= part;
    std::error_code ec;
    fs::file_status s = entry_status(cur);
    if (is_real_folder(s)) continue;
    if (fs::is_symlink(s) && !fs::remove(cur, ec)) return ec ? ec.message() : "a link could not be removed";
    else if (!fs::is_symlink(s) && fs::exists(s)) return "a file stands where a folder was";
    if (!fs::create_directory(cur, ec) && !is_real_folder(entry_status(cur)))
      return ec ? ec.message() : "the folder could not be made";
  }
  return std::nullopt;
}

// What stands at `abs` kept before it goes: a file's bytes in a snapshot (a link or nothing
// needs none). Fails for a file whose text could not be kept.
state::ErrorText keep_what_stands(state::AppState& st, const fs::path& doc, const std::string& rel, const fs::path& abs) {
  if (!fs::is_regular_file(entry_status(abs))) return std::nullopt;
  auto bytes = state::read_file_bytes_upto(abs, kMaxSnapshottedBytes);
  if (!bytes || bytes->size() > kMaxSnapshottedBytes) return "what is there now is too large to keep in a snapshot";
  if (!keep_before_ai(st, doc, rel, *bytes)) return "what is there now could not be kept in a snapshot";
  return std::nullopt;
}

// A name beside `abs` for what is to replace it in one rename; the atomic writer clears
// such names once they are old.
fs::path temporary_beside(const fs::path& abs) {
  return abs.parent_path() / (abs.filename().string() + ".tmp_" + state::uuid_hex_prefix(6));
}

// What stands at `abs` (a file, a link or nothing) replaced by `was`. A file or a link goes
// in one rename, so the name is never empty: a write that fails leaves what stood there.
state::ErrorText replace_with_recorded(const fs::path& abs, const RecordedEntry& was, const fs::file_status& now) {
  std::error_code ec;
  switch (was.kind) {
    case Kind::Text:
      // The writer's fallback for a failed rename writes through a link: a link the agent
      // put there holds no text and goes first.
      if (fs::is_symlink(now) && !fs::remove(abs, ec)) return ec.message();
      return state::write_text_atomic(abs, was.bytes);
    case Kind::Link: {
      const fs::path tmp = temporary_beside(abs);
      fs::create_symlink(was.bytes, tmp, ec);
      if (!ec) fs::rename(tmp, abs, ec);
      if (!ec) return std::nullopt;
      std::error_code rm;
      fs::remove(tmp, rm);
      return ec.message();
    }
    case Kind::Folder:
      // Only a file (already kept) or a link stands there: nothing else can take the place.
      if ((fs::exists(now) || fs::is_symlink(now)) && !fs::remove(abs, ec)) return ec.message();
      fs::create_directory(abs, ec);
      return ec ? std::optional<std::string>(ec.message()) : std::nullopt;
    default:
      return std::nullopt;
  }
}

// `rel` as the record holds it again: a file with its bytes, a link with its target, or a
// folder. What stands there instead is snapshotted first; a folder there stays. When the
// earlier text cannot be written back it is kept in a snapshot instead, for the author.
state::ErrorText put_back(state::AppState& st, const fs::path& doc, const fs::path& root, const std::string& rel,
                          const RecordedEntry& was, const OthersWrites& others) {
  latex::ProjectWriteLock writing;
  if (others.wrote(rel)) return std::nullopt;  // written meanwhile by someone else: theirs stays
  const fs::path r(rel);
  state::ErrorText err = make_real_folders(root, r.parent_path());
  const fs::path abs = root / r;
  fs::file_status now = entry_status(abs);
  if (!err && is_real_folder(now)) {
    if (was.kind == Kind::Folder) return std::nullopt;
    err = "a folder stands there now";
  }
  if (!err) err = keep_what_stands(st, doc, rel, abs);
  if (!err) err = replace_with_recorded(abs, was, now);
  if (err && was.kind == Kind::Text)
    *err += keep_before_ai(st, doc, rel, was.bytes) ? " (the earlier text is kept in a snapshot)"
                                                    : " (the earlier text could not be kept in a snapshot either)";
  return err;
}

enum class Removal { Removed, Stays, Theirs };

// Removes what the agent created at `rel`: a text file after a snapshot of it, a link, an
// empty folder. Stays when it must (a PDF, a folder with other files, a text that could not
// be kept), with the reason in `why` when the user should hear of it; Theirs when someone
// else wrote it after the comparison.
Removal take_away(state::AppState& st, const fs::path& doc, const fs::path& root, const std::string& rel, Kind kind,
                  const OthersWrites& others, std::string& why) {
  latex::ProjectWriteLock writing;
  if (others.wrote(rel)) return Removal::Theirs;
  const fs::path abs = root / fs::path(rel);
  if (kind == Kind::Pdf || !folders_are_real(root, fs::path(rel))) return Removal::Stays;
  fs::file_status now = entry_status(abs);
  std::error_code ec;
  if (kind == Kind::Folder) return is_real_folder(now) && fs::remove(abs, ec) ? Removal::Removed : Removal::Stays;
  if (fs::is_regular_file(now)) {
    if (auto err = keep_what_stands(st, doc, rel, abs)) {
      why = *err;
      return Removal::Stays;
    }
  } else if (!fs::is_symlink(now)) {
    return Removal::Stays;
  }
  if (!fs::remove(abs, ec)) {
    why = ec ? ec.message() : "it could not be removed";
    return Removal::Stays;
  }
  return Removal::Removed;
}

std::string listed_name(const std::string& rel) { return state::utf8_lossy(rel); }

void push_limited(std::vector<std::string>& list, const std::string& rel) {
  if (list.size() < kMaxNewFilesListed) list.push_back(listed_name(rel));
}

void note_unwatched(const AgentEdits& edits, std::vector<std::string>& notices) {
  if (!edits.unkept.empty()) {
    std::string names;
    for (const std::string& rel : edits.unkept) names += (names.empty() ? "" : ", ") + listed_name(rel);
    notices.push_back("Changed by the agent with no snapshot (too large to record before the run): " + names);
  }
  if (!edits.complete)
    notices.push_back("The project holds more files and folders than its record before the run could hold: "
                      "the agent's changes past them were not watched");
}

// The earlier texts all kept in one write of the store.
SettledAgentEdits keep_agent_edits(state::AppState& st, const fs::path& doc, const AgentEdits& edits) {
  SettledAgentEdits out;
  std::vector<latex::SnapshotText> texts;
  for (const auto& [rel, before] : edits.changed) texts.push_back({listed_name(rel), before});
  for (const auto& [rel, was] : edits.lost)
    if (was.kind == Kind::Text) texts.push_back({listed_name(rel), was.bytes});
  std::vector<bool> kept = latex::keep_in_snapshots(st, doc, texts, "before_ai", "ai");
  size_t next = 0;
  for (const auto& [rel, before] : edits.changed) {
    if (!kept[next++]) out.notices.push_back("No snapshot of the earlier " + listed_name(rel));
    out.listed.push_back(listed_name(rel));
  }
  for (const auto& [rel, was] : edits.lost) {
    if (was.kind == Kind::Folder) continue;
    if (was.kind == Kind::Text && !kept[next++]) out.notices.push_back("No snapshot of the deleted " + listed_name(rel));
    auto now = edits.created.find(rel);
    std::string shown = listed_name(rel);
    if (now != edits.created.end())
      shown += now->second == Kind::Link ? " (now a link)" : now->second == Kind::Folder ? " (now a folder)" : "";
    out.listed.push_back(listed_name(rel));
    out.deleted.push_back(shown);
  }
  std::vector<std::string> created;
  for (const auto& [rel, kind] : edits.created)
    if (kind != Kind::Folder && !edits.lost.count(rel)) push_limited(created, rel);
  out.listed.insert(out.listed.end(), created.begin(), created.end());
  return out;
}

SettledAgentEdits put_back_agent_edits(state::AppState& st, const fs::path& doc, const fs::path& root,
                                       const AgentEdits& edits, const OthersWrites& others) {
  SettledAgentEdits out;
  // What the texts on disk are now, kept in one write of the store before any is replaced
  // (each is checked again, under the write lock, as it is replaced).
  std::vector<latex::SnapshotText> standing;
  auto add_standing = [&](const std::string& rel) {
    const fs::path abs = root / fs::path(rel);
    if (!fs::is_regular_file(entry_status(abs))) return;
    auto bytes = state::read_file_bytes_upto(abs, kMaxSnapshottedBytes);
    if (bytes && bytes->size() <= kMaxSnapshottedBytes) standing.push_back({listed_name(rel), std::move(*bytes)});
  };
  for (const auto& [rel, kind] : edits.created) add_standing(rel);
  for (const auto& [rel, before] : edits.changed) add_standing(rel);
  (void)latex::keep_in_snapshots(st, doc, standing, "before_ai", "ai");
  // What the agent made goes first, deepest first, so its folders are empty by then.
  for (auto it = edits.created.rbegin(); it != edits.created.rend(); ++it) {
    const auto& [rel, kind] = *it;
    if (edits.lost.count(rel) && kind != Kind::Folder) continue;  // put_back replaces it
    std::string why;
    Removal done = take_away(st, doc, root, rel, kind, others, why);
    if (done != Removal::Stays || kind == Kind::Folder) continue;
    push_limited(out.listed, rel);
    if (!why.empty()) out.notices.push_back("Kept " + listed_name(rel) + ", which the agent created: " + why);
  }
  // Then what was there, folders before what they hold.
  std::map<std::string, const RecordedEntry*> back;
  for (const auto& [rel, was] : edits.lost) back[rel] = &was;
  std::map<std::string, RecordedEntry> changed;
  for (const auto& [rel, before] : edits.changed) changed[rel] = RecordedEntry{Kind::Text, before};
  for (const auto& [rel, was] : changed) back[rel] = &was;
  for (const auto& [rel, was] : back)
    if (auto err = put_back(st, doc, root, rel, *was, others))
      out.notices.push_back("Could not put back " + listed_name(rel) + ": " + *err);
  return out;
}

}  // namespace

fs::path snapshot_document_of(const fs::path& target) {
  if (!state::is_dir(target)) return target;
  fs::path root = state::canonical_path(target);
  std::string name = root.filename().string();
  latex::LatexProject project = latex::resolve_latex_project(root / (name + ".pdf"));
  fs::path main = project.main_tex ? *project.main_tex : root / name;
  return main.replace_extension(".pdf");
}

WrittenEdits write_reply_edits(state::AppState& st, const fs::path& target, const std::vector<ParsedPatch>& patches) {
  WrittenEdits out;
  out.results.resize(patches.size());
  const fs::path root = edit_root_of(target);
  const fs::path doc = snapshot_document_of(target);
  std::map<std::string, std::vector<size_t>> by_file;
  for (size_t i = 0; i < patches.size(); ++i) {
    auto file = check_block_target(root, patches[i].file);
    if (file) by_file[file->rel].push_back(i);
    else out.results[i].error = file.error();
  }
  for (const auto& entry : by_file) {
    const std::string& rel = entry.first;
    const std::vector<size_t>& blocks = entry.second;
    auto refuse = [&](const std::string& why) {
      for (size_t i : blocks) out.results[i] = BlockResult{false, why};
    };
    latex::ProjectWriteLock writing;
    if (AgentFolderClaim::held_over(root)) {
      refuse("Not written: " + rel + " (an AI agent is working in this project folder)");
      continue;
    }
    // Checked again at write time: the project may have changed since the blocks were read.
    auto file = check_block_target(root, patches[blocks.front()].file);
    if (!file) {
      refuse(file.error());
      continue;
    }
    auto current = latex::existing_file_bytes(file->abs);
    if (!current) {
      refuse("Not written: " + rel + " (it cannot be read: " + current.error() + ")");
      continue;
    }
    const std::optional<std::string>& bytes = *current;
    std::string text = bytes && state::is_valid_utf8(*bytes) ? *bytes : std::string();
    bool any = false;
    for (size_t i : blocks) {
      if (apply_block(text, patches[i])) any = out.results[i].applied = true;
      else out.results[i].error = no_match_error(rel);
    }
    if (!any) continue;
    std::optional<std::string> err;
    if (bytes && !keep_before_ai(st, doc, rel, *bytes)) err = "its text could not be kept in a snapshot first";
    if (!err) err = latex::write_project_text(*file, text);
    if (err) {
      for (size_t i : blocks)
        if (out.results[i].applied) out.results[i] = BlockResult{false, "Not written: " + rel + " (" + *err + ")"};
      continue;
    }
    out.written.push_back(rel);
  }
  return out;
}

bool OthersWrites::wrote(const std::string& rel) const { return claim && claim->written_since(rel, seq); }

SettledAgentEdits settle_agent_edits(state::AppState& st, const fs::path& target, const fs::path& root,
                                     const AgentEdits& edits, bool propose, const OthersWrites& others) {
  const fs::path doc = snapshot_document_of(target);
  // A text the agent replaced before someone else wrote the file is in no other snapshot.
  std::vector<latex::SnapshotText> earlier;
  for (const auto& [rel, bytes] : others.earlier_texts) earlier.push_back({listed_name(rel), bytes});
  if (!earlier.empty()) (void)latex::keep_in_snapshots(st, doc, earlier, "before_ai", "ai");
  SettledAgentEdits out =
      propose ? put_back_agent_edits(st, doc, root, edits, others) : keep_agent_edits(st, doc, edits);
  note_unwatched(edits, out.notices);
  return out;
}

}  // namespace ai

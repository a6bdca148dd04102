#include "ai/project_record.hpp"

#include "core/documents.hpp"
#include "core/folder_walk.hpp"
#include "latex/project.hpp"

#include <climits>
#include <set>
#include <system_error>

namespace ai {
namespace {

using Kind = RecordedEntry::Kind;

bool is_pdf_ext(const std::string& ext) { return ext == ".pdf"; }
bool is_recorded_name(const std::string& ext) { return latex::is_text_ext(ext) || is_pdf_ext(ext); }

std::string link_target(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

// What stands at a walked entry now, as the record would hold it; nothing for an entry the
// record does not cover. Text files are not read here.
std::optional<RecordedEntry> shape_of(const state::WalkEntry& e) {
  RecordedEntry out;
  if (e.type == fs::file_type::directory) {
    out.kind = Kind::Folder;
    return out;
  }
  const std::string ext = e.ext_lower();
  if (!is_recorded_name(ext)) return std::nullopt;
  if (e.type == fs::file_type::symlink) {
    out.kind = Kind::Link;
    out.bytes = link_target(e.path);
    return out;
  }
  if (!e.is_regular_file()) return std::nullopt;
  if (is_pdf_ext(ext)) {
    out.kind = Kind::Pdf;
    return out;
  }
  auto facts = state::regular_file_facts(e.path.c_str());
  if (!facts) return std::nullopt;
  out.kind = Kind::Noted;  // until its bytes are read
  out.size = facts->size;
  out.mtime = facts->mtime;
  return out;
}

// The file's bytes when it holds at most `limit` of them.
std::optional<std::string> bytes_upto(const std::string& path, std::uintmax_t limit) {
  auto bytes = state::read_file_bytes_upto(path, limit);
  if (!bytes || bytes->size() > limit) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

ProjectRecord record_project(const fs::path& root, const RecordBounds& bounds) {
  ProjectRecord record;
  record.bounds = bounds;
  std::uintmax_t kept = 0;
  state::walk_folder(root, INT_MAX, [&](const state::WalkEntry& e) {
    if (record.entries.size() >= bounds.entries) {
      record.complete = false;
      return false;
    }
    auto entry = shape_of(e);
    if (!entry) return true;
    if (entry->kind == Kind::Noted && entry->size <= bounds.file_bytes && kept + entry->size <= bounds.total_bytes) {
      if (auto bytes = bytes_upto(e.path, bounds.file_bytes)) {
        kept += bytes->size();
        entry->kind = Kind::Text;
        entry->bytes = std::move(*bytes);
        entry->size = 0;
        entry->mtime = 0;
      }
    }
    record.entries.emplace(std::string(e.rel), std::move(*entry));
    return true;
  });
  return record;
}

bool AgentEdits::changed_texts() const {
  if (!changed.empty()) return true;
  for (const auto& [rel, was] : lost)
    if (was.kind != Kind::Folder) return true;
  return false;
}

AgentEdits compare_with_disk(const ProjectRecord& before, const fs::path& root) {
  AgentEdits edits;
  edits.complete = before.complete;
  std::set<std::string> seen;
  auto created_kind = [](Kind k) { return k == Kind::Noted ? Kind::Text : k; };
  state::walk_folder(root, INT_MAX, [&](const state::WalkEntry& e) {
    auto now = shape_of(e);
    if (!now) return true;
    if (seen.size() >= before.bounds.entries) {
      edits.complete = false;
      return false;
    }
    std::string rel(e.rel);
    seen.insert(rel);
    auto was = before.entries.find(rel);
    if (was == before.entries.end()) {
      // Past a full record nothing tells a new entry from one that was not recorded.
      if (before.complete) edits.created[rel] = created_kind(now->kind);
      return true;
    }
    const RecordedEntry& b = was->second;
    if (b.kind == Kind::Pdf) return true;  // never compared
    if (b.kind == Kind::Noted) {
      if (now->kind != Kind::Noted || now->size != b.size || now->mtime != b.mtime) edits.unkept.push_back(rel);
      return true;
    }
    if (b.kind == Kind::Text && now->kind == Kind::Noted) {
      // A file is read only to compare it; its bytes are not kept.
      auto bytes = now->size == b.bytes.size() ? bytes_upto(e.path, b.bytes.size()) : std::nullopt;
      if (!bytes || *bytes != b.bytes) edits.changed[rel] = b.bytes;
      return true;
    }
    if (b.kind == now->kind && (b.kind == Kind::Folder || b.bytes == now->bytes)) return true;
    edits.lost[rel] = b;
    edits.created[rel] = created_kind(now->kind);
    return true;
  });
  // What the walk no longer met is gone, unless the walk stopped short of it.
  if (edits.complete) {
    for (const auto& [rel, b] : before.entries) {
      if (seen.count(rel) || b.kind == Kind::Pdf) continue;
      if (b.kind == Kind::Noted) edits.unkept.push_back(rel);
      else edits.lost[rel] = b;
    }
  }
  return edits;
}

void amend_record(ProjectRecord& record, const std::string& rel, const std::optional<std::string>& bytes) {
  const std::string ext = state::ext_lower(fs::path(rel));
  if (!is_recorded_name(ext)) return;
  if (!bytes) {
    record.entries.erase(rel);
    return;
  }
  RecordedEntry entry;
  entry.kind = is_pdf_ext(ext) ? Kind::Pdf : Kind::Text;
  if (entry.kind == Kind::Text) entry.bytes = *bytes;
  record.entries[rel] = std::move(entry);
  // The folders its writer made on the way are theirs too.
  fs::path folder = fs::path(rel).parent_path();
  for (; !folder.empty(); folder = folder.parent_path()) record.entries.emplace(folder.string(), RecordedEntry{Kind::Folder});
}

}  // namespace ai

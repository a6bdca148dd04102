/*
 * Keeps a process-wide list of claimed folders, each with a journal of the writes others made
 * below it. A claim object and the list share one journal: note_others_write fills it through the
 * list, the claim reads it, and the destructor takes it off the list. One mutex guards the list,
 * the counter and the write maps; a journal's root is fixed before it is listed, so root() reads
 * it without the mutex.
 */
#include "latex/agent_claim.hpp"

#include "core/paths.hpp"
#include "latex/project.hpp"
#include "latex/write_lock.hpp"

#include <mutex>
#include <vector>

namespace latex {

struct AgentFolderClaim::Journal {
  fs::path root;     // canonical
  std::string key;   // its path key
  std::map<std::string, OthersWrite> writes;
};

namespace {

struct Claims {
  std::mutex mutex;
  std::vector<std::shared_ptr<AgentFolderClaim::Journal>> held;
  std::uint64_t seq = 0;
};
Claims& claims() {
  static Claims* c = new Claims;  // never destroyed: a turn's thread may outlive main
  return *c;
}

// `inner` is `outer` or lies below it, compared component by component.
bool same_or_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin(), o = outer.begin();
  // Whole components, since a plain prefix test would put "/w/paper2" inside "/w/paper".
  for (; o != outer.end(); ++i, ++o)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

bool overlaps_a_claim(const Claims& c, const std::string& key) {
  for (const auto& held : c.held)
    if (same_or_inside(key, held->key) || same_or_inside(held->key, key)) return true;
  return false;
}

}  // namespace

std::optional<AgentFolderClaim> AgentFolderClaim::claim(const fs::path& root) {
  auto journal = std::make_shared<Journal>();
  journal->root = state::canonical_path(root);
  journal->key = state::path_key(journal->root);
  // Taken before the claims mutex, the same order as a writer that calls note_others_write under
  // the project write lock; the reverse could deadlock.
  ProjectWriteLock writing;
  Claims& c = claims();
  std::lock_guard<std::mutex> g(c.mutex);
  if (overlaps_a_claim(c, journal->key)) return std::nullopt;
  c.held.push_back(journal);
  return AgentFolderClaim(std::move(journal));
}

bool AgentFolderClaim::held_over(const fs::path& root) {
  std::string key = state::path_key(root);
  Claims& c = claims();
  std::lock_guard<std::mutex> g(c.mutex);
  return overlaps_a_claim(c, key);
}

AgentFolderClaim::~AgentFolderClaim() {
  // A claim that was moved from has no journal, and the new owner's stays listed.
  if (!journal_) return;
  Claims& c = claims();
  std::lock_guard<std::mutex> g(c.mutex);
  std::erase(c.held, journal_);
}

const fs::path& AgentFolderClaim::root() const { return journal_->root; }

std::uint64_t AgentFolderClaim::last_seq() const {
  Claims& c = claims();
  std::lock_guard<std::mutex> g(c.mutex);
  std::uint64_t last = 0;
  for (const auto& [rel, w] : journal_->writes) last = std::max(last, w.seq);
  return last;
}

std::map<std::string, OthersWrite> AgentFolderClaim::others_writes() const {
  Claims& c = claims();
  std::lock_guard<std::mutex> g(c.mutex);
  return journal_->writes;
}

// A caller can keep last_seq() as a mark: with a.tex noted at 3 and b.tex at 5, asking since 3 is
// true for b.tex only.
bool AgentFolderClaim::written_since(const std::string& rel, std::uint64_t seq) const {
  Claims& c = claims();
  std::lock_guard<std::mutex> g(c.mutex);
  auto it = journal_->writes.find(rel);
  return it != journal_->writes.end() && it->second.seq > seq;
}

void note_others_write(const fs::path& abs, const std::optional<std::string>& before,
                       std::optional<std::string_view> bytes) {
  Claims& c = claims();
  std::lock_guard<std::mutex> g(c.mutex);
  if (c.held.empty()) return;
  for (const auto& journal : c.held) {
    auto rel = rel_posix(journal->root, abs);
    if (!rel || rel->empty()) continue;
    auto [it, first] = journal->writes.try_emplace(*rel);
    OthersWrite& w = it->second;
    // Later writes replace bytes and seq but not this. A file that goes from "A" to "B" and is
    // then deleted ends with before "A" and no bytes.
    if (first) w.before = before;
    w.bytes = bytes ? std::optional<std::string>(std::string(*bytes)) : std::nullopt;
    w.seq = ++c.seq;
  }
}

}  // namespace latex

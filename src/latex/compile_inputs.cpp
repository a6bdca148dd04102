/*
 * Works out from the .bcf, .aux and .idx files in a folder which bibliography and index programs
 * have something to read, and hashes that input into a fingerprint. A process-wide table under one
 * mutex pairs folder, job and program with the fingerprint and output stamp of the last remembered
 * run. A caller builds a ProgramInput, asks already_ran_on, and calls remember_run only after the
 * program has written its output, because the output's stamp is taken at that moment.
 */
#include "latex/compile_inputs.hpp"

#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/folder_walk.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

namespace latex {

namespace {

// Coarse file times: a file written up to this long before the compile began counts as
// written by it.
constexpr double kFileTimeSlack = 2.0;
// Counts runs, not documents: a document with a bibliography and one index takes two of these
// entries.
constexpr size_t kRememberedDocuments = 128;
// The stem's own .aux is depth 0, so files up to eight \@input levels below it are read and deeper
// ones are ignored.
constexpr int kMaxAuxDepth = 8;

// A file's size and time; nothing when no regular file is there.
using Stamp = std::optional<state::FileFacts>;

// Two missing files do not count as the same, so an output that is gone can't match a remembered
// one.
bool same_file(const Stamp& a, const Stamp& b) { return a && b && a->size == b->size && a->mtime == b->mtime; }

// The "-" for a missing file makes its later appearance or removal change the fingerprint too.
std::string stamp_text(const Stamp& s) { return s ? std::to_string(s->size) + "@" + std::to_string(s->mtime) : "-"; }

// An empty file counts as not written. With a compile started at 100.0, a file time of 98.0 is
// accepted and 97.9 is not.
bool written_since(const fs::path& file, double started) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec || size == 0 || !state::is_file(file)) return false;
  return state::mtime_f64(file) >= started - kFileTimeSlack;
}

// A name the engine wrote into its files, as a path below the folder; nothing for one that
// would leave it.
std::optional<fs::path> inside(const fs::path& dir, std::string_view name) {
  std::string text = state::trim_unicode(name);
  if (text.empty()) return std::nullopt;
  fs::path rel(text);
  if (rel.is_absolute()) return std::nullopt;
  // The path is not normalised first, so "a/../b" is refused although it would stay inside the
  // folder.
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  return dir / rel;
}

// The argument of "\name{...}" at the start of a line, without nested braces.
std::optional<std::string_view> command_argument(std::string_view line, std::string_view command) {
  // The command is passed with its opening brace: "\bibdata{" on the line "\bibdata{refs,more}"
  // gives "refs,more". A line without a closing brace gives nothing.
  if (!state::starts_with(line, command)) return std::nullopt;
  std::string_view rest = line.substr(command.size());
  size_t close = rest.find('}');
  if (close == std::string_view::npos) return std::nullopt;
  return rest.substr(0, close);
}

// Items are trimmed and empty ones dropped, so "a, ,b" gives "a" and "b". After a trailing comma
// start equals the size, which is still a valid position for substr and yields one last empty
// item.
std::vector<std::string> split_commas(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string item = state::trim_unicode(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!item.empty()) out.push_back(std::move(item));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// What bibtex reads of an .aux: its \citation, \bibdata and \bibstyle lines, and those of
// the .aux files it inputs (one per \include'd chapter).
struct AuxCitations {
  std::string lines;
  std::vector<std::string> databases;
  std::vector<std::string> styles;
  bool has_citation = false;
};

// Appends to `out` in reading order, going into an \@input where it stands, so the same citations
// in another order give another fingerprint.
void read_aux(const fs::path& dir, const fs::path& aux, int depth, std::set<fs::path>& seen, AuxCitations& out) {
  // The normalised path goes into `seen` before reading, which ends cycles and makes a file named
  // twice count once. An unreadable file adds nothing.
  if (depth > kMaxAuxDepth || !seen.insert(aux.lexically_normal()).second) return;
  auto text = state::read_file_bytes(aux);
  if (!text) return;
  for (std::string_view line : state::split_lines(*text)) {
    if (auto arg = command_argument(line, "\\@input{")) {
      // Nested names are resolved against the compile folder, not against the folder of the .aux
      // that names them.
      if (auto sub = inside(dir, *arg)) read_aux(dir, *sub, depth + 1, seen, out);
      continue;
    }
    bool citation = state::starts_with(line, "\\citation{");
    auto data = command_argument(line, "\\bibdata{");
    auto style = command_argument(line, "\\bibstyle{");
    if (!citation && !data && !style) continue;
    // The whole line is kept, not just its argument, since this text is what gets hashed.
    out.lines.append(line).push_back('\n');
    out.has_citation = out.has_citation || citation;
    if (data)
      for (auto& name : split_commas(*data)) out.databases.push_back(name);
    if (style)
      for (auto& name : split_commas(*style)) out.styles.push_back(name);
  }
}

// A file the program may find in the folder (a database or style of the project): its
// stamp takes part in the fingerprint. One found only in the TeX tree does not change.
std::string local_file_stamp(const fs::path& dir, const std::string& name, std::string_view ext) {
  auto path = inside(dir, name);
  // A name that would leave the folder gets a constant mark, so changes to that file do not alter
  // the fingerprint.
  if (!path) return name + ":-\n";
  Stamp s = state::regular_file_facts(*path);
  // The name is tried as it stands first: "refs" looks for "refs", then "refs.bib", while
  // "refs.bib" is never extended to "refs.bib.bib".
  if (!s && !ext.empty() && state::ext_lower(*path) != ext)
    s = state::regular_file_facts(path->string() + std::string(ext));
  return name + ":" + stamp_text(s) + "\n";
}

// The datasources a .bcf names: <bcf:datasource ...>refs.bib</bcf:datasource>.
std::vector<std::string> bcf_datasources(std::string_view bcf) {
  constexpr std::string_view kOpen = "<bcf:datasource", kClose = "</bcf:datasource>";
  std::vector<std::string> out;
  // The closing tag starts with "</", so it can't be mistaken for another opening one. An
  // unfinished tag ends the scan and keeps the sources found so far.
  for (size_t p = bcf.find(kOpen); p != std::string_view::npos; p = bcf.find(kOpen, p + 1)) {
    size_t start = bcf.find('>', p);
    if (start == std::string_view::npos) break;
    size_t end = bcf.find(kClose, start);
    if (end == std::string_view::npos) break;
    out.emplace_back(state::trim_unicode(bcf.substr(start + 1, end - start - 1)));
  }
  return out;
}

// `used` holds the memo's counter at the last store or hit; the entry with the smallest value is
// evicted first.
struct Remembered {
  std::string fingerprint;
  Stamp output;
  unsigned long long used = 0;
};

struct Memo {
  std::mutex mutex;
  std::map<std::string, Remembered> runs;
  unsigned long long clock = 0;
};

Memo& memo() {
  static Memo* m = new Memo;  // never destroyed: compiles may outlive main
  return *m;
}

// The program is part of the key, so biber and bibtex runs on the same job have separate entries.
std::string memo_key(const fs::path& dir, const ProgramInput& input) {
  return state::path_key(dir) + "\n" + input.job + "\n" + input.program;
}

}  // namespace

std::optional<ProgramInput> bibliography_input(const fs::path& dir, const std::string& stem, double compile_started) {
  fs::path bcf = dir / (stem + ".bcf");
  // A fresh .bcf decides for biber even when it can't be read; the .aux is consulted only when
  // there is no fresh one.
  if (written_since(bcf, compile_started)) {
    auto text = state::read_file_bytes(bcf);
    if (!text) return std::nullopt;
    std::string all = "bcf\n" + *text + "\n";
    // Databases enter by size and time only, so their contents are not read here.
    for (const auto& source : bcf_datasources(*text)) all += local_file_stamp(dir, source, "");
    return ProgramInput{"biber", stem, state::sha256_hex(all), dir / (stem + ".bbl")};
  }
  AuxCitations aux;
  std::set<fs::path> seen;
  read_aux(dir, dir / (stem + ".aux"), 0, seen, aux);
  // Both a database and a citation are required; either alone asks for no run.
  if (aux.databases.empty() || !aux.has_citation) return std::nullopt;
  std::string all = "aux\n" + aux.lines;
  for (const auto& db : aux.databases) all += local_file_stamp(dir, db, ".bib");
  for (const auto& style : aux.styles) all += local_file_stamp(dir, style, ".bst");
  return ProgramInput{"bibtex", stem, state::sha256_hex(all), dir / (stem + ".bbl")};
}

std::vector<ProgramInput> index_inputs(const fs::path& dir, const std::string& stem, double compile_started) {
  std::vector<std::string> jobs{stem};
  std::vector<std::string> others;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    std::string name = state::path_text(path.stem());
    if (path.extension() == ".idx" && name != stem && state::is_valid_utf8(name)) others.push_back(name);
  }
  // Directory order is unspecified, so the other jobs are sorted to give the same sequence each
  // time.
  std::sort(others.begin(), others.end());
  jobs.insert(jobs.end(), others.begin(), others.end());
  std::vector<ProgramInput> out;
  for (const auto& job : jobs) {
    fs::path idx = dir / (job + ".idx");
    // Skips an .idx left over from an earlier compile, and one without entries.
    if (!written_since(idx, compile_started)) continue;
    auto text = state::read_file_bytes(idx);
    if (!text) continue;
    // No style file is passed (makeindex -s), so the entries are all it reads.
    out.push_back(ProgramInput{"makeindex", job, state::sha256_hex(*text), dir / (job + ".ind")});
  }
  return out;
}

bool already_ran_on(const fs::path& dir, const ProgramInput& input) {
  Memo& m = memo();
  std::lock_guard<std::mutex> g(m.mutex);
  auto it = m.runs.find(memo_key(dir, input));
  if (it == m.runs.end() || it->second.fingerprint != input.fingerprint) return false;
  // The output must still carry the stamp taken after the run; if it was edited, replaced or
  // deleted since, the program has to run again.
  if (!same_file(state::regular_file_facts(input.output), it->second.output)) return false;
  it->second.used = ++m.clock;
  return true;
}

void remember_run(const fs::path& dir, const ProgramInput& input) {
  Stamp written = state::regular_file_facts(input.output);
  Memo& m = memo();
  std::lock_guard<std::mutex> g(m.mutex);
  std::string key = memo_key(dir, input);
  // Without an output there is nothing to compare later, so an older entry is dropped too and
  // already_ran_on answers false.
  if (!written) {
    m.runs.erase(key);
    return;
  }
  m.runs[key] = Remembered{input.fingerprint, written, ++m.clock};
  // The entry just stored has the highest counter, so it is never the one evicted here.
  while (m.runs.size() > kRememberedDocuments) {
    auto oldest = m.runs.begin();
    for (auto it = m.runs.begin(); it != m.runs.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    m.runs.erase(oldest);
  }
}

// Makes the next already_ran_on answer false whatever the files look like; forgetting an unknown
// run does nothing.
void forget_run(const fs::path& dir, const ProgramInput& input) {
  Memo& m = memo();
  std::lock_guard<std::mutex> g(m.mutex);
  m.runs.erase(memo_key(dir, input));
}

}  // namespace latex

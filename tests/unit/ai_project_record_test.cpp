// The record of a project's files before an agent runs, and what comparing it with the disk
// afterwards finds, on small projects made at test time.
#include "ai/project_record.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace testing_support;
using Entry = ai::RecordedEntry;
using Kind = ai::RecordedEntry::Kind;

namespace {

Entry text(std::string bytes) { return Entry{Kind::Text, std::move(bytes)}; }
// Holds the target as it is written in the link, not the file it leads to.
Entry link(std::string target) { return Entry{Kind::Link, std::move(target)}; }
Entry folder() { return Entry{Kind::Folder}; }
// A PDF is recorded by its presence only, with no bytes.
Entry pdf() { return Entry{Kind::Pdf}; }

}  // namespace

// Left out are files without a text name, such as figure.png, and whatever lies under .git or
// node_modules. A link with a text name is recorded as a link, so the outside file's content never
// enters the record.
TEST(ProjectRecord, HoldsEveryTextFileAtAnyDepthWithLinksAndFolders) {
  TempDir p, outside;
  write_file(p / "main.tex", "\\documentclass{article}");
  write_file(p / "refs.bib", "@book{x}");
  write_file(p / "notes.md", "a text file too");
  write_file(p / "a" / "b" / "c" / "deep.tex", "% depth 4");
  write_file(p / "latin1.tex", "caf\xe9");  // not UTF-8: kept as it is
  write_file(p / "main.pdf", "%PDF-1.5 bytes");
  write_file(p / "figure.png", "not a text file");
  write_file(p / ".git" / "x.tex", "hidden folder");
  write_file(p / "node_modules" / "y.cls", "skipped folder");
  write_file(outside / "linked.tex", "outside");
  fs::create_symlink(outside / "linked.tex", p / "link.tex");
  fs::create_directory_symlink(outside.path(), p / "linkdir");  // not entered, not a text name

  ai::ProjectRecord r = ai::record_project(p.path());
  EXPECT_TRUE(r.complete);
  // Keys are paths relative to the project with forward slashes, and each folder on the way to
  // deep.tex has its own entry.
  EXPECT_EQ(r.entries, (std::map<std::string, Entry>{{"a", folder()},
                                                     {"a/b", folder()},
                                                     {"a/b/c", folder()},
                                                     {"a/b/c/deep.tex", text("% depth 4")},
                                                     {"latin1.tex", text("caf\xe9")},
                                                     {"link.tex", link((outside / "linked.tex").string())},
                                                     {"main.pdf", pdf()},
                                                     {"main.tex", text("\\documentclass{article}")},
                                                     {"notes.md", text("a text file too")},
                                                     {"refs.bib", text("@book{x}")}}));
}

TEST(ProjectRecord, KeepsTextsWithinItsBoundsAndNotesTheRest) {
  TempDir p;
  write_file(p / "big.tex", "123456789");  // over the per-file bound
  write_file(p / "a.tex", "12345");
  write_file(p / "b.tex", "1234");
  write_file(p / "c.tex", "123");  // any two of a, b, c fit the total, never all three
  ai::ProjectRecord r = ai::record_project(p.path(), ai::RecordBounds{8, 10, 100});
  // Noted files do not make a record incomplete, since they still have an entry. Only running out
  // of entries does, as the last check shows.
  EXPECT_TRUE(r.complete);
  ASSERT_EQ(r.entries.size(), 4u);
  std::uintmax_t kept = 0;
  std::vector<std::string> noted;
  for (const auto& [rel, e] : r.entries) {
    if (e.kind == Kind::Text) {
      kept += e.bytes.size();
      EXPECT_EQ(e.bytes, read_file(p / rel));
      continue;
    }
    ASSERT_EQ(e.kind, Kind::Noted) << rel;
    EXPECT_EQ(e.bytes, "") << rel;
    // Size and modification time are kept in place of the bytes, so that a later change can be
    // noticed without the old text.
    EXPECT_EQ(e.size, fs::file_size(p / rel)) << rel;
    EXPECT_GT(e.mtime, 0) << rel;
    noted.push_back(rel);
  }
  EXPECT_LE(kept, 10u);
  ASSERT_EQ(noted.size(), 2u);
  EXPECT_EQ(noted[0], "big.tex");

  // Four files against a limit of three entries: the record stops at three and says so.
  ai::ProjectRecord cut = ai::record_project(p.path(), ai::RecordBounds{8, 10, 3});
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.entries.size(), 3u);
}

// Each case changes the project the way an agent might, and names what the comparison must find.
TEST(ProjectRecord, ComparisonFindsWhatTheAgentDid) {
  // The expected fields sort the differences by what can be done about them: old content that is
  // at hand, entries that are new, and files whose old text was not kept.
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& outside)> act;
    // Maps the path to the text before the change, so rewriting main.tex gives "main" and not
    // "new".
    std::map<std::string, std::string> changed;
    // Entries as they were recorded, including those now replaced by something of another kind.
    std::map<std::string, Entry> lost;
    std::map<std::string, Kind> created;
    // Files that changed or vanished while the record held only their size and time, so there is
    // no old text to give back.
    std::vector<std::string> unkept;
  } cases[] = {
      {"nothing", [](auto&, auto&) {}, {}, {}, {}, {}},
      {"a changed text, a touched but equal one", [](auto& r, auto&) {
         write_file(r / "main.tex", "new");
         // Writes the same bytes again: the modification time may move, but texts are compared by
         // content, so this is no change.
         write_file(r / "sub" / "ch.tex", "chapter");
       }, {{"main.tex", "main"}}, {}, {}, {}},
      {"main.tex deleted", [](auto& r, auto&) { fs::remove(r / "main.tex"); }, {}, {{"main.tex", text("main")}}, {}, {}},
      {"main.tex swapped for a link out of the project", [](auto& r, auto& o) {
         fs::remove(r / "main.tex");
         // Counts as both a loss and a creation: the old text is gone, and a link now stands under
         // its name.
         fs::create_symlink(o / "secret.tex", r / "main.tex");
       }, {}, {{"main.tex", text("main")}}, {{"main.tex", Kind::Link}}, {}},
      {"a folder swapped for a link", [](auto& r, auto& o) {
         fs::remove_all(r / "sub");
         // The link is not listed as created, because a link to a folder without a text name is
         // not recorded. The folder and the chapter in it are both lost.
         fs::create_directory_symlink(o, r / "sub");
       }, {}, {{"sub", folder()}, {"sub/ch.tex", text("chapter")}}, {}, {}},
      {"files, a folder and a PDF created", [](auto& r, auto&) {
         write_file(r / "new" / "a.tex", "x");
         write_file(r / "b.bib", "y");
         write_file(r / "out.pdf", "%PDF");
       }, {}, {}, {{"b.bib", Kind::Text}, {"new", Kind::Folder}, {"new/a.tex", Kind::Text}, {"out.pdf", Kind::Pdf}}, {}},
      {"a link aimed elsewhere", [](auto& r, auto& o) {
         fs::remove(r / "alias.tex");
         // Aiming a link elsewhere is treated like replacing it: the old target appears under lost
         // and the new link under created.
         fs::create_symlink(o / "secret.tex", r / "alias.tex");
       }, {}, {{"alias.tex", link("main.tex")}}, {{"alias.tex", Kind::Link}}, {}},
      {"a file put where a folder was", [](auto& r, auto&) {
         fs::remove_all(r / "sub");
         // "sub" has no text name, so the flat file is not reported as created; only the losses
         // show.
         write_file(r / "sub", "flat");
       }, {}, {{"sub", folder()}, {"sub/ch.tex", text("chapter")}}, {}, {}},
      {"the PDF rebuilt and a noted file grown", [](auto& r, auto&) {
         // A rebuilt PDF is expected to appear in none of the lists.
         write_file(r / "main.pdf", "%PDF rebuilt");
         write_file(r / "big.tex", std::string(40, 'y'));
       }, {}, {}, {}, {"big.tex"}},
      {"a noted file deleted", [](auto& r, auto&) { fs::remove(r / "big.tex"); }, {}, {}, {}, {"big.tex"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir p, outside;
    write_file(outside / "secret.tex", "outside");
    write_file(p / "main.tex", "main");
    write_file(p / "sub" / "ch.tex", "chapter");
    write_file(p / "main.pdf", "%PDF");
    write_file(p / "big.tex", std::string(30, 'x'));
    fs::create_symlink("main.tex", p / "alias.tex");
    // With 20 bytes per file, the 30 bytes of big.tex are only noted while the other texts are
    // kept. The record must be taken before act runs, since it is the sole source of the old
    // state.
    ai::ProjectRecord before = ai::record_project(p.path(), ai::RecordBounds{20, 1000, 100});
    ASSERT_EQ(before.entries["big.tex"].kind, Kind::Noted);
    c.act(p.path(), outside.path());
    ai::AgentEdits d = ai::compare_with_disk(before, p.path());
    EXPECT_EQ(d.changed, c.changed);
    EXPECT_EQ(d.lost, c.lost);
    EXPECT_EQ(d.created, c.created);
    EXPECT_EQ(d.unkept, c.unkept);
    EXPECT_TRUE(d.complete);
    // True when a kept entry changed or was lost; new files or unkept ones alone do not set it.
    EXPECT_EQ(d.changed_texts(), !c.changed.empty() || !c.lost.empty());
  }
}

// Two entries for three files leave one file out of the record, and comparing cannot tell such a
// file from a new one. The price is that d.tex, which really is new, goes unreported too.
TEST(ProjectRecord, PastAFullRecordNothingCountsAsCreated) {
  TempDir p;
  for (const char* name : {"a.tex", "b.tex", "c.tex"}) write_file(p / name, name);
  ai::ProjectRecord before = ai::record_project(p.path(), ai::RecordBounds{100, 1000, 2});
  ASSERT_FALSE(before.complete);
  write_file(p / "d.tex", "new");
  ai::AgentEdits d = ai::compare_with_disk(before, p.path());
  // c.tex was there all along but never recorded: taking it for new would remove it in
  // propose mode.
  EXPECT_TRUE(d.created.empty());
  EXPECT_TRUE(d.lost.empty());
  // The comparison passes the gap on, so a caller can tell that the empty lists do not prove that
  // nothing was created.
  EXPECT_FALSE(d.complete);
}

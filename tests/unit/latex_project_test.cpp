/*
 * Small projects are built in temporary folders to check how the main file is picked, how a
 * relative path is cleaned and kept inside the project, and how missing folders are made. Files
 * and links must be in place before a call, since the answers depend on what is on disk. The last
 * test follows a path through two stages: resolve_project_any_file checks it and creates nothing,
 * then create_parents_inside makes the folders for its result.
 */
#include "latex/project.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string kDoc = "\\documentclass{article}\n\\begin{document}x\\end{document}\n";

// Repeats a piece of any byte length, so repeat of a two-byte letter 3000 times gives 6000 bytes
// but 3000 characters. The row using it fails if the 4000 limit is counted in bytes.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

std::string main_name(const fs::path& pdf) {
  auto p = latex::resolve_latex_project(pdf);
  return p.main_tex ? p.main_tex->lexically_relative(p.root).generic_string() : "<none>";
}

}  // namespace

// The rules apply in this order: a file with the PDF's stem, then main.tex, then a file with
// \documentclass near its start, then the first name in byte order. In the row with 4000 fillers
// the class starts at character 4001, too late to count, so a.tex wins by name.
TEST(ResolveLatexProject, MainFileRules) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    const char* pdf;
    const char* main;
  } cases[] = {
      {"stem before main, any ASCII case", {{"Paper.TEX", ""}, {"main.tex", ""}}, "paper.pdf", "Paper.TEX"},
      {"main before documentclass", {{"main.tex", ""}, {"a.tex", kDoc}}, "x.pdf", "main.tex"},
      {"documentclass picks thesis", {{"a.tex", "no class"}, {"thesis.tex", kDoc}}, "notes.pdf", "thesis.tex"},
      {"documentclass after 4000 characters does not count",
       {{"a.tex", "x"}, {"b.tex", std::string(4000, 'x') + kDoc}},
       "notes.pdf",
       "a.tex"},
      {"documentclass within 4000 characters counts even with multibyte text",
       {{"a.tex", "x"}, {"b.tex", repeat("\xc3\xa9", 3000) + kDoc}},
       "notes.pdf",
       "b.tex"},
      {"byte order: B before a", {{"a.tex", ""}, {"B.tex", ""}}, "x.pdf", "B.tex"},
      {"only root files are candidates", {{"sub/x.tex", ""}, {"z.tex", ""}}, "x.pdf", "z.tex"},
      {"sub-folder files when the root has none", {{"sub/b.tex", ""}, {"sub/x.tex", ""}}, "x.pdf", "sub/x.tex"},
      {"excluded folders are never found", {{".git/main.tex", ""}, {"node_modules/main.tex", ""}}, "x.pdf", "<none>"},
      {"not UTF-8 is passed over in the class test",
       {{"a.tex", "x"}, {"b.tex", "\\documentclass{article}\xff"}},
       "notes.pdf",
       "a.tex"},
  };
  for (const auto& c : cases) {
    // A new folder for each row; a main.tex left from an earlier row would win in later ones.
    TempDir dir;
    for (const auto& [name, body] : c.files) write_file(dir / name, body);
    EXPECT_EQ(main_name(dir / c.pdf), c.main) << c.what;
  }
}

// The link has exactly the PDF's stem and would win the first rule if links were followed. It is
// passed over, and the root stays the PDF's own folder rather than the folder the link leads to.
TEST(ResolveLatexProject, ALinkNamedLikeThePdfIsNoCandidate) {
  TempDir dir, other;
  write_file(other / "paper.tex", "");
  write_file(dir / "zeta.tex", "");
  fs::create_symlink(other / "paper.tex", dir / "paper.tex");
  EXPECT_EQ(main_name(dir / "paper.pdf"), "zeta.tex");
  EXPECT_EQ(latex::resolve_latex_project(dir / "paper.pdf").root, dir.path());
}

TEST(RelPosix, StripsWholeComponentsOnly) {
  EXPECT_EQ(*latex::rel_posix("/a/proj", "/a/proj"), "");
  EXPECT_EQ(*latex::rel_posix("/a/proj", "/a/proj/ch/x.tex"), "ch/x.tex");
  // "/a/proj" is a prefix of "/a/proj2" as text but not as a path component, so comparing strings
  // would wrongly accept this.
  EXPECT_EQ(latex::rel_posix("/a/proj", "/a/proj2/x.tex").error(), "Path escapes project directory.");
  EXPECT_EQ(latex::rel_posix("/a/proj", "/a/Proj/x.tex").error(), "Path escapes project directory.");
  EXPECT_EQ(latex::rel_posix("/a/proj", "/a/proj/../x.tex").error(), "Invalid relative path component.");
}

TEST(ResolveProjectAnyFile, HostileAndOddPathsGetTheirMessages) {
  TempDir dir, outside;
  fs::path root = dir / "proj";
  write_file(root / "main.tex", "x");
  write_file(root / "chapters/intro.tex", "x");
  write_file(root / "Refs.bib", "x");
  write_file(outside / "secret.tex", "secret");
  fs::create_directories(outside / "folder");
  fs::create_symlink(outside / "secret.tex", root / "linked.tex");
  fs::create_symlink(outside / "folder", root / "out");
  // A link to nothing looks like a missing file to an existence check that follows links. With
  // allow_missing set it could pass as a new file, and writing to it would create the target
  // outside.
  fs::create_symlink(outside / "nothing.tex", root / "dangling.tex");

  struct Case {
    // A std::string with a given length, because one row has a NUL inside: "ma\0in.tex" is 9
    // bytes, and a C string would end after "ma".
    std::string rel;
    // Whether a file that does not exist is acceptable. The extension is checked first:
    // "missing.docx" with false reports the file type, not a missing file.
    bool allow_missing;
    std::string expect;  // the rel on success, else the message
  } cases[] = {
      {"", false, "Missing relPath."},
      {"   ", false, "Missing relPath."},
      {".", false, "Missing relPath."},
      {"/", false, "Missing relPath."},
      {"a//b.tex", true, "Invalid relative path."},
      {"a/", true, "Invalid relative path."},
      {"./a.tex", true, "Invalid relative path."},
      {"../x.tex", true, "Invalid relative path."},
      {"chapters/../main.tex", true, "Invalid relative path."},
      {std::string("ma\0in.tex", 9), true, "Invalid relative path."},
      {"chapters\\intro.tex", false, "chapters/intro.tex"},
      {"  /main.tex ", false, "main.tex"},
      {"///main.tex", false, "main.tex"},
      {"notes.docx", true, "Unsupported file type: .docx"},
      {"Makefile", true, "Unsupported file type: "},
      {"missing.docx", false, "Unsupported file type: .docx"},
      {"new.tex", false, "File not found: new.tex"},
      {"new.tex", true, "new.tex"},
      {"deep/er/new.tex", true, "deep/er/new.tex"},
      {"chapters", false, "Unsupported file type: "},
      {"linked.tex", false, "Path escapes project directory."},
      {"out/new.tex", true, "Path escapes project directory."},
      {"out/a/b/new.tex", true, "Path escapes project directory."},
      {"dangling.tex", true, "Path escapes project directory."},
  };
  for (const auto& c : cases) {
    auto r = latex::resolve_project_any_file(root, c.rel, latex::TEXT_EXTS, c.allow_missing);
    // Success and failure end up in one string, so the same column can hold either the cleaned
    // path or the message.
    std::string got = r ? r->rel : r.error();
    EXPECT_EQ(got, c.expect) << "relPath [" << c.rel << "]";
    if (r) {
      EXPECT_EQ(r->root, root);
      // The absolute path is built from the cleaned rel, not from the input: "  /main.tex " loses
      // its blanks and leading slash and becomes root / "main.tex".
      EXPECT_EQ(r->abs, root / r->rel);
    }
  }
  // Nothing outside was touched, nothing was created.
  EXPECT_EQ(read_file(outside / "secret.tex"), "secret");
  EXPECT_TRUE(fs::is_empty(outside / "folder"));
  // "deep/er/new.tex" was accepted above, yet accepting it must not create its folders.
  EXPECT_FALSE(fs::exists(root / "deep"));
}

TEST(ResolveProjectAnyFile, AnEmptyListAllowsNothing) {
  TempDir dir;
  write_file(dir / "main.tex", "x");
  EXPECT_EQ(latex::resolve_project_any_file(dir.path(), "main.tex", {}, false).error(), "Unsupported file type: .tex");
}

TEST(CreateParentsInside, MakesMissingFoldersAndRefusesALinkSwappedIn) {
  TempDir dir, outside;
  auto file = latex::resolve_project_any_file(dir.path(), "a/b/new.tex", latex::TEXT_EXTS, true);
  ASSERT_TRUE(file);
  // The function returns a message on failure and nothing on success, so false is the good result.
  EXPECT_FALSE(latex::create_parents_inside(*file));
  EXPECT_TRUE(fs::is_directory(dir / "a/b"));

  // A link made between the check and the write must not carry the write outside.
  auto later = latex::resolve_project_any_file(dir.path(), "c/d/new.tex", latex::TEXT_EXTS, true);
  ASSERT_TRUE(later);
  // The order matters: "c" did not exist when the path was resolved and becomes a link afterwards.
  // The earlier check is therefore out of date, and the folders have to be checked again as they
  // are made.
  fs::create_directory_symlink(outside.path(), dir / "c");
  EXPECT_EQ(latex::create_parents_inside(*later).value_or(""), "Path escapes project directory.");
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

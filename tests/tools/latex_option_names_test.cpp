// Project files whose names a TeX program could read as an option ("-pdflatex=cmd" makes
// latexmk run cmd) or as a format ("&fmt"), against every program the back end runs with a
// project name, with real TeX. A name beginning with "-" is refused before any program
// runs; the others reach each program as files.
#include "latex/compile.hpp"
#include "latex/synctex.hpp"

#include "latex_test_util.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace testing_support;
using namespace latex_test;
namespace fs = std::filesystem;

namespace {

// File stems; each would do harm as an option. The canary is anything named PWNED*.
const char* const kNames[] = {
    "-",
    "--",
    "-pdflatex=touch PWNED #",
    "-e touch PWNED",
    "-jobname=PWNED",
    "-output-directory=PWNED",
    "&fmt",
    "*",
};

std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

bool canary_made(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().rfind("PWNED", 0) == 0) return true;
  return false;
}

const char* kBib = "@book{knuth,\n author={Donald Knuth},\n title={The TeXbook},\n year={1984}\n}\n";

struct Program {
  const char* name;
  const char* engine;  // asked of the compile
  std::string main_text;
  std::vector<std::pair<std::string, std::string>> files;
  // A file of the stem that only this program writes: it read the name as a file.
  const char* proof_ext;
  const char* proof_text;
};

const Program kPrograms[] = {
    {"pdflatex", "pdflatex", kArticle, {}, ".pdf", "%PDF"},
    {"xelatex", "xelatex", kArticle, {}, ".pdf", "%PDF"},
    {"lualatex", "lualatex", kArticle, {}, ".pdf", "%PDF"},
    {"latexmk", "latexmk", kArticle, {}, ".fdb_latexmk", "Fdb version"},
    {"bibtex",
     "pdflatex",
     "\\documentclass{article}\n\\begin{document}\nSee \\cite{knuth}.\n\\bibliographystyle{plain}\n"
     "\\bibliography{refs}\n\\end{document}\n",
     {{"refs.bib", kBib}},
     ".bbl",
     "TeXbook"},
    {"biber",
     "pdflatex",
     "\\documentclass{article}\n\\usepackage[backend=biber]{biblatex}\n\\addbibresource{refs.bib}\n"
     "\\begin{document}\nSee \\cite{knuth}.\n\\printbibliography\n\\end{document}\n",
     {{"refs.bib", kBib}},
     ".bbl",
     "TeXbook"},
    {"makeindex",
     "pdflatex",
     "\\documentclass{article}\n\\usepackage{makeidx}\n\\makeindex\n\\begin{document}\nAn entry\\index{entry}.\n"
     "\\printindex\n\\end{document}\n",
     {},
     ".ind",
     "\\item entry"},
};

void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

class OptionLikeNames : public ::testing::TestWithParam<Program> {};

}  // namespace

TEST_P(OptionLikeNames, CompileRefusesDashNamesAndReadsTheRestAsFiles) {
  const Program& program = GetParam();
  for (const char* name : kNames) {
    TempDir dir;
    fs::path root = dir / "proj";
    write_file(root / (std::string(name) + ".tex"), program.main_text);
    for (const auto& [file, body] : program.files) write_file(root / file, body);
    auto before = tree(root);

    auto r = latex::compile_project_latex(root / (std::string(name) + ".pdf"), program.engine, std::nullopt);
    EXPECT_FALSE(canary_made(dir.path())) << program.name << " " << name;
    if (name[0] == '-') {
      EXPECT_EQ(r.error, "Cannot compile \"" + std::string(name) +
                             ".tex\": a main file whose name begins with \"-\" would reach the TeX programs as an "
                             "option. Rename it.")
          << program.name;
      EXPECT_EQ(tree(root), before) << program.name << " ran for " << name;
      continue;
    }
    EXPECT_TRUE(r.ok) << program.name << " " << name << "\n" << r.to_json().dump(1);
    fs::path proof = root / (std::string(name) + program.proof_ext);
    ASSERT_TRUE(fs::is_regular_file(proof)) << program.name << " " << name << "\n" << r.log_tail;
    EXPECT_NE(read_file(proof).find(program.proof_text), std::string::npos) << program.name << " " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, OptionLikeNames, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

// synctex gets the PDF's name: a PDF of any of these names, with its SyncTeX data, maps
// both ways. The document is compiled as x.tex and its outputs renamed.
TEST(OptionLikeNamesSynctex, EveryNameMapsBothWays) {
  TempDir dir;
  fs::path root = dir / "proj";
  write_file(root / "x.tex", "\\documentclass{article}\n\\begin{document}\nHello there.\n\\end{document}\n");
  auto built = latex::compile_project_latex(root / "x.pdf", "pdflatex", std::nullopt);
  ASSERT_TRUE(built.ok) << built.to_json().dump(1);
  for (const char* name : kNames) {
    fs::path pdf = root / (std::string(name) + ".pdf");
    fs::copy_file(root / "x.pdf", pdf);
    fs::copy_file(root / "x.synctex.gz", root / (std::string(name) + ".synctex.gz"));

    Json fwd = latex::run_synctex_forward(pdf, "x.tex", 3, 1);
    ASSERT_EQ(fwd["found"], true) << name << " " << fwd.dump();
    Json inv = latex::run_synctex_inverse(pdf, 1, fwd["h"].get<double>() + 5, fwd["v"].get<double>() - 2, "");
    EXPECT_EQ(inv["found"], true) << name << " " << inv.dump();
    EXPECT_EQ(inv["relPath"], "x.tex") << name;
    EXPECT_FALSE(inv.contains("fallback")) << name;
    EXPECT_FALSE(canary_made(dir.path())) << name;
  }
}

// latexmk runs Perl from a project's rc files: a project chosen to compile with latexmk must
// not run its latexmkrc or .latexmkrc.
TEST(LatexmkRcFiles, AProjectsRcFileIsNotRun) {
  for (const char* rc : {"latexmkrc", ".latexmkrc"}) {
    TempDir dir;
    fs::path root = dir / "proj";
    write_file(root / "main.tex", kArticle);
    write_file(root / rc, "system('touch', '" + (dir.path() / "PWNED").string() + "');\n");
    auto r = latex::compile_project_latex(root / "main.pdf", "latexmk", std::nullopt);
    EXPECT_TRUE(r.ok) << rc << "\n" << r.to_json().dump(1);
    EXPECT_FALSE(canary_made(dir.path())) << rc;
  }
}

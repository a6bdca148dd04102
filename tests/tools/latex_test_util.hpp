// Fixtures of the LaTeX suites: small projects written at test time and the fake TeX
// program on a prepended PATH.
#pragma once

#include "core/json.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace latex_test {

namespace fs = std::filesystem;
using state::Json;

inline fs::path fake_engine() { return fs::path(OSTRI_SOURCE_DIR) / "tests/fakes/tex-fake-engine"; }

// Puts a folder holding the fake under each given name in front of PATH for the object's
// lifetime; other environment variables set through `set` are restored too.
class FakeTexOnPath {
 public:
  FakeTexOnPath(const fs::path& bin, std::initializer_list<const char*> names) {
    fs::create_directories(bin);
    for (const char* n : names) fs::create_symlink(fake_engine(), bin / n);
    remember("PATH");
    std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old).c_str(), 1);
  }
  ~FakeTexOnPath() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }
  void set(const std::string& key, const std::string& value) {
    remember(key);
    ::setenv(key.c_str(), value.c_str(), 1);
  }

 private:
  void remember(const std::string& key) {
    for (auto& [k, v] : saved_)
      if (k == key) return;
    const char* v = std::getenv(key.c_str());
    saved_.emplace_back(key, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// How often `what` occurs in `text` (program banners in a compile's output).
inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

inline const char* kArticle =
    "\\documentclass{article}\n"
    "\\begin{document}\n"
    "Hello world.\n"
    "\\end{document}\n";

// A data folder and a project holding main.tex beside an open main.pdf.
struct Project {
  testing_support::TempDir data, dir;
  fs::path root = dir / "proj";
  fs::path pdf = root / "main.pdf";
  state::SharedState st = testing_support::make_state(data.path());
  Project() {
    testing_support::write_file(root / "main.tex", kArticle);
    testing_support::write_file(pdf, "");
  }
  // A tool call with `path` set to the open PDF, or to `for_pdf` when given.
  Json call(std::string_view tool, Json args, const fs::path& for_pdf = {}) {
    args["path"] = (for_pdf.empty() ? pdf : for_pdf).string();
    return testing_support::call_tool(st, tool, args);
  }
  size_t snapshots() { return call("list_tex_snapshots", Json::object())["structuredContent"]["snapshots"].size(); }
};

}  // namespace latex_test

// Small fixtures for the files and annotations suites: PDFs written at test time,
// modification times, and a state file seeded with remembered lists.
#pragma once

#include "core/documents.hpp"
#include "core/json.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace files_test {

namespace fs = std::filesystem;
using state::Json;

// A valid PDF with `pages` empty pages (objects, cross-reference table and trailer).
inline std::string minimal_pdf(int pages) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int i = 0; i < pages; ++i) object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

inline void set_mtime(const fs::path& path, double unix_seconds) {
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
                                std::chrono::nanoseconds(static_cast<long long>(unix_seconds * 1e9)))));
}

// Writes a one-page PDF with the modification time `unix_seconds`.
inline fs::path pdf_at(const fs::path& path, double unix_seconds = 1.7e9) {
  testing_support::write_file(path, minimal_pdf(1));
  set_mtime(path, unix_seconds);
  return path;
}

inline void write_state(const fs::path& data_dir, const Json& doc) {
  ASSERT_FALSE(state::save_json_atomic(data_dir / "state.json", doc));
}

inline Json read_state(const fs::path& data_dir) { return state::load_json_dict(data_dir / "state.json"); }

inline std::string key(const fs::path& p) { return state::path_key(p); }

// The `path` values of a list of entries, in order.
inline std::vector<std::string> paths_of(const Json& list, const char* field = "path") {
  std::vector<std::string> out;
  for (const Json& e : list) out.push_back(e.value(field, std::string()));
  return out;
}

}  // namespace files_test

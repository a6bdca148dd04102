/*
 * Writes a one-page PDF by hand: five objects, a cross-reference table of their byte offsets and a
 * trailer. The title is filtered first, so it can stand in the page's text string without
 * escaping.
 */
#include "files/placeholder_pdf.hpp"

#include "core/documents.hpp"

#include <cstdio>
#include <vector>

namespace files {

namespace {

constexpr size_t kMaxTitleChars = 64;

}  // namespace

std::string placeholder_title(std::string_view title) {
  // Bytes of a multi-byte character are never printable ASCII, so filtering by byte drops
  // exactly the characters outside it.
  std::string kept;
  for (char c : title) {
    if (kept.size() == kMaxTitleChars) break;
    // Parentheses and the backslash have a meaning inside a PDF string, so they are dropped as
    // well.
    if (c >= 0x20 && c <= 0x7E && c != '(' && c != ')' && c != '\\') kept.push_back(c);
  }
  if (kept.find_first_not_of(' ') == std::string::npos) return "Cloned LaTeX Project";
  return kept;
}

std::string placeholder_pdf_bytes(std::string_view title) {
  const std::string content = "BT /F1 16 Tf 54 730 Td (" + placeholder_title(title) +
                              ") Tj 0 -24 Td /F1 11 Tf (Edit .tex files in Code pane and click Compile.) Tj ET\n";
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  auto object = [&](const std::string& lines) {
    // Taken before appending, so it is where the object begins: the 9-byte header puts object 1 at
    // 9, and its 49 bytes put object 2 at 58. Objects must be added in number order, because the
    // table identifies them by position.
    offsets.push_back(out.size());
    out += lines;
  };
  object("1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n");
  object("2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n");
  object("3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
         "/Contents 5 0 R >> endobj\n");
  object("4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n");
  object("5 0 obj << /Length " + std::to_string(content.size()) + " >> stream\n" + content + "endstream endobj\n");
  const size_t xref = out.size();
  out += "xref\n0 6\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[32];
    // Each entry has to be exactly 20 bytes, the blank before the line break included.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  // Size counts the five objects and the free entry 0.
  out += "trailer << /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

state::ErrorText write_minimal_placeholder_pdf(const std::filesystem::path& path, std::string_view title) {
  return state::write_file_bytes(path, placeholder_pdf_bytes(title));
}

}  // namespace files

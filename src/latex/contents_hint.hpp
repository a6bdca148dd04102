// A double-click on a table of contents sends the entry's line as the hint ("3.1 Single
// equations . . . . 4"): the inverse search's text fallback then looks for the sectioning
// command with that title instead of a sentence that shares its words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace latex {

// A hint read as a contents entry: the title (in text_key form) with the entry's number
// taken off, and the title as it stands in case the "number" was its first word.
struct ContentsEntry {
  std::vector<std::string> titles;
  std::string number;  // "3.1"; empty without one
  int depth = 0;       // components of the number ("3.1" is 2)
  std::string page;    // the page number as printed
};
// A title followed by a page number (arabic or roman), dot leaders allowed between them;
// nothing for any other hint.
std::optional<ContentsEntry> contents_entry_of_hint(std::string_view hint);

// A sectioning command of a source file.
struct Heading {
  int level = 0;        // \part -1, \chapter 0, \section 1, ... \subparagraph 5
  long long line = 0;   // 1-based, where the command starts
  std::vector<std::string> titles;  // heading_key of the short title (when given) and the title
};
// The \part, \chapter, \section ... \subparagraph commands (starred too, and KOMA-Script's
// \addpart, \addchap, \addsec) of a text, outside comments; a title may run over a few lines.
std::vector<Heading> headings_of(std::string_view source);

// The form titles are compared in: ASCII lower-cased, only letters and digits left, one blank
// between words (the PDF shows "\mod" where the source says \cn{mod}). heading_key first
// drops the TeX markup of a source title.
std::string text_key(std::string_view text);
std::string heading_key(std::string_view tex);

// The headings the entry may name, as positions in `headings`, in their order: those whose
// title matches, at the level its number implies when any matches there (the top level is
// \chapter when one of the headings is a chapter, else \section).
std::vector<size_t> headings_for_entry(const ContentsEntry& entry, const std::vector<Heading>& headings);

// One \contentsline of a .toc file.
struct TocEntry {
  int level = 0;  // as Heading::level; 9 for an unknown name
  std::string number, title, page;  // title in heading_key form
};
std::vector<TocEntry> toc_entries(std::string_view toc);
// Which of the contents entries titled as the hint, at `level`, the hint is (0 for the
// first), told by its number, else by its page; nothing when the contents do not tell.
std::optional<size_t> toc_occurrence(const std::vector<TocEntry>& toc, const ContentsEntry& entry, int level);

}  // namespace latex

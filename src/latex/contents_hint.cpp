/*
 * Reads a hint as a table of contents line, finds sectioning commands in LaTeX source, and matches
 * the two by title, number and page. Hint titles go through text_key and source or .toc titles
 * through heading_key, which ends in text_key, so plain string equality decides a match.
 * headings_for_entry narrows the headings to candidates; where several share a title,
 * toc_occurrence can tell from the .toc which one is meant. The functions keep no state.
 */
#include "latex/contents_hint.hpp"

#include "core/text.hpp"
#include "latex/synctex.hpp"
#include "latex/synctex_files.hpp"
#include "latex/tex_group.hpp"

#include <algorithm>
#include <array>

namespace latex {

namespace {

struct SectioningCommand {
  std::string_view name;
  int level;
};
constexpr std::array<SectioningCommand, 10> kSectioning = {{{"part", -1},
                                                            {"chapter", 0},
                                                            {"section", 1},
                                                            {"subsection", 2},
                                                            {"subsubsection", 3},
                                                            {"paragraph", 4},
                                                            {"subparagraph", 5},
                                                            {"addpart", -1},
                                                            {"addchap", 0},
                                                            {"addsec", 1}}};
// A title that runs on past its line is read from at most this many lines more.
constexpr size_t kTitleLines = 5;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The line up to its first "%" that is not "\%".
std::string_view without_comment(std::string_view line) {
  // The character after a backslash is skipped, so "50\% of % note" is cut to "50\% of ", and in
  // "\\%" the percent sign does start a comment.
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') ++i;
    else if (line[i] == '%') return line.substr(0, i);
  }
  return line;
}

// A page number: arabic digits, or a roman numeral of a front matter.
bool is_page_number(std::string_view t) {
  // The length cap and the letter set are the only checks on a roman numeral; the order of its
  // letters is not looked at.
  if (t.empty() || t.size() > 8) return false;
  if (std::all_of(t.begin(), t.end(), is_digit)) return true;
  return std::all_of(t.begin(), t.end(),
                     [](char c) { return std::string_view("ivxlcdmIVXLCDM").find(c) != std::string_view::npos; });
}

// "3", "3.1", "A.2", "IV." : the number of an entry, and how many components it has.
int entry_number_depth(std::string_view t) {
  // Returns 0 for anything that is not a number: "3.1" gives 2, "A.2" gives 2, "IV." gives 1,
  // "Intro" gives 0. One final dot is dropped first, and any other empty component, as in "3..1",
  // also gives 0.
  if (!t.empty() && t.back() == '.') t.remove_suffix(1);
  if (t.empty()) return 0;
  int depth = 0;
  for (size_t start = 0; start <= t.size();) {
    size_t dot = t.find('.', start);
    std::string_view part = t.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    bool digits = !part.empty() && std::all_of(part.begin(), part.end(), is_digit);
    bool letter = part.size() == 1 && part[0] >= 'A' && part[0] <= 'Z';
    bool roman = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
      return std::string_view("IVXLC").find(c) != std::string_view::npos;
    });
    if (!digits && !letter && !roman) return 0;
    ++depth;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return depth;
}

bool only_dots(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c == '.'; });
}

// A cheap first test by substring, so "\sectionmark" passes as well; heading_in then compares the
// whole command name.
bool names_a_command(std::string_view text) {
  return std::any_of(kSectioning.begin(), kSectioning.end(),
                     [&](const auto& s) { return text.find("\\" + std::string(s.name)) != std::string_view::npos; });
}

// The sectioning command that starts in the first `first_line` bytes of `text` (a line, maybe
// with the next ones joined), with its titles; nothing when it holds none.
std::optional<Heading> heading_in(std::string_view text, size_t first_line) {
  // The bound also ends the loop when find returns npos, the largest size_t. Commands starting in
  // joined lines are left for the turn of their own line.
  for (size_t i = text.find('\\'); i < first_line; i = text.find('\\', i + 1)) {
    size_t end = i + 1;
    while (end < text.size() && is_ascii_letter(text[end])) ++end;
    // The name is the full run of letters, so "\sectionmark" is not taken for "\section".
    std::string_view name = text.substr(i + 1, end - i - 1);
    auto command = std::find_if(kSectioning.begin(), kSectioning.end(), [&](const auto& s) { return s.name == name; });
    if (command == kSectioning.end()) continue;
    size_t at = end;
    if (at < text.size() && text[at] == '*') ++at;
    auto skip_blanks = [&] {
      while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    };
    skip_blanks();
    Heading h;
    h.level = command->level;
    if (auto short_title = tex_group_at(text, at, '[', ']')) {
      h.titles.push_back(heading_key(*short_title));
      // The group's size leaves out its two brackets, hence the 2 that steps past them.
      at += short_title->size() + 2;
      skip_blanks();
    }
    auto title = tex_group_at(text, at, '{', '}');
    // Without a title group here the search goes on; the caller may try again with more lines
    // joined.
    if (!title) continue;
    h.titles.push_back(heading_key(*title));
    return h;
  }
  return std::nullopt;
}

// Ligatures as a PDF's text may hold them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLigatures = {{{"\xEF\xAC\x80", "ff"},
                                                                                   {"\xEF\xAC\x81", "fi"},
                                                                                   {"\xEF\xAC\x82", "fl"},
                                                                                   {"\xEF\xAC\x83", "ffi"},
                                                                                   {"\xEF\xAC\x84", "ffl"}}};

}  // namespace

std::string heading_key(std::string_view tex) { return text_key(clean_tex_line(tex)); }

// Expects text already free of TeX markup. Only ASCII letters are lower-cased; other characters
// are kept byte for byte, so accented capitals stay distinct from their small forms.
std::string text_key(std::string_view cleaned) {
  std::string out;
  bool gap = false;
  // A separator is only noted and written before the next kept piece, so runs of them become one
  // blank and none appears at either end: "3.1 Foo-Bar!" becomes "3 1 foo bar".
  auto keep = [&](std::string_view piece) {
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += piece;
  };
  for (size_t i = 0; i < cleaned.size();) {
    unsigned char c = static_cast<unsigned char>(cleaned[i]);
    if (c < 0x80) {
      if (state::is_ascii_alnum(cleaned[i])) keep(state::ascii_lower(std::string_view(cleaned).substr(i, 1)));
      else gap = true;
      ++i;
      continue;
    }
    // The lead byte gives the length of the UTF-8 character. A stray continuation byte counts as
    // one, so the loop moves on, and the length is clipped for a character cut off at the end.
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    std::string_view ch = std::string_view(cleaned).substr(i, std::min(len, cleaned.size() - i));
    i += ch.size();
    auto ligature = std::find_if(kLigatures.begin(), kLigatures.end(), [&](const auto& l) { return l.first == ch; });
    // No-break space and the typographic dashes and quotes (U+2010 to U+2027) part words.
    bool punctuation = ch == "\xC2\xA0" || (ch.size() == 3 && static_cast<unsigned char>(ch[0]) == 0xE2 &&
                                            static_cast<unsigned char>(ch[1]) == 0x80 &&
                                            static_cast<unsigned char>(ch[2]) >= 0x90 &&
                                            static_cast<unsigned char>(ch[2]) <= 0xA7);
    // Ligatures are spelled out so that a PDF's single "fi" glyph equals the two letters in the
    // source.
    if (ligature != kLigatures.end()) keep(ligature->second);
    else if (punctuation) gap = true;
    else keep(ch);
  }
  return out;
}

// For "3.1 Single equations . . . . 4" the last token gives page "4", the dots are dropped, and
// "3.1" gives number "3.1" and depth 2. The titles become "single equations" and "3 1 single
// equations".
std::optional<ContentsEntry> contents_entry_of_hint(std::string_view hint) {
  std::string text = collapse_white_space(state::trim_unicode(hint));
  std::vector<std::string_view> tokens;
  for (size_t start = 0; start < text.size();) {
    size_t blank = text.find(' ', start);
    if (blank == std::string::npos) blank = text.size();
    tokens.push_back(std::string_view(text).substr(start, blank - start));
    start = blank + 1;
  }
  if (tokens.size() < 2 || !is_page_number(tokens.back())) return std::nullopt;
  const std::string_view page = tokens.back();
  // The tokens are views into `text`, which therefore must stay unchanged until the titles have
  // been built.
  tokens.pop_back();
  while (!tokens.empty() && only_dots(tokens.back())) tokens.pop_back();  // dot leaders
  if (tokens.empty()) return std::nullopt;

  auto key_of = [&](size_t from) {
    std::string joined;
    for (size_t i = from; i < tokens.size(); ++i) {
      if (!joined.empty()) joined += ' ';
      joined += tokens[i];
    }
    return text_key(joined);
  };
  ContentsEntry entry;
  entry.page = std::string(page);
  // A number needs a title after it; a lone "A" before the page stays a title.
  if (int depth = entry_number_depth(tokens.front()); depth > 0 && tokens.size() > 1) {
    entry.depth = depth;
    entry.number = std::string(tokens.front());
    if (entry.number.back() == '.') entry.number.pop_back();
    entry.titles.push_back(key_of(1));
  }
  // The full text is kept as a second title because a first word can look like a number: "A
  // Survey" is tried as "survey" and as "a survey".
  entry.titles.push_back(key_of(0));
  // A title without an ASCII letter or a non-ASCII byte is dropped, so a row of figures such as "3
  // 14 15" is not taken for an entry.
  std::erase_if(entry.titles, [](const std::string& t) {
    return std::none_of(t.begin(), t.end(),
                        [](char c) { return is_ascii_letter(c) || static_cast<unsigned char>(c) >= 0x80; });
  });
  if (entry.titles.empty()) return std::nullopt;
  return entry;
}

std::vector<Heading> headings_of(std::string_view source) {
  std::vector<std::string_view> lines = state::split_lines(source);
  std::vector<Heading> out;
  for (size_t n = 0; n < lines.size(); ++n) {
    // Comments are cut from each line before joining; otherwise a percent sign would hide the
    // lines appended after it.
    std::string text(without_comment(lines[n]));
    if (!names_a_command(text)) continue;
    // Stays at the length of the first line while `text` grows, so a heading is reported at the
    // line where its command starts and is not found twice.
    const size_t first_line = text.size();
    auto heading = heading_in(text, first_line);
    for (size_t more = 1; !heading && more <= kTitleLines && n + more < lines.size(); ++more) {
      // The blank stands for the line break, so words on either side do not run together in the
      // title.
      text += ' ';
      text += without_comment(lines[n + more]);
      heading = heading_in(text, first_line);
    }
    if (!heading) continue;
    heading->line = static_cast<long long>(n + 1);
    out.push_back(std::move(*heading));
  }
  return out;
}

std::vector<size_t> headings_for_entry(const ContentsEntry& entry, const std::vector<Heading>& headings) {
  const bool chapters = std::any_of(headings.begin(), headings.end(), [](const Heading& h) { return h.level == 0; });
  // With chapters, "3.1" (depth 2) gives 0 + 2 - 1 = 1, a section; without them it gives 1 + 2 - 1
  // = 2, a subsection. An entry without a number expects -2, which no heading has.
  const int expected = entry.depth > 0 ? (chapters ? 0 : 1) + entry.depth - 1 : -2;
  std::vector<size_t> matching, at_level;
  for (size_t i = 0; i < headings.size(); ++i) {
    const Heading& h = headings[i];
    bool matches = std::any_of(h.titles.begin(), h.titles.end(), [&](const std::string& t) {
      return std::find(entry.titles.begin(), entry.titles.end(), t) != entry.titles.end();
    });
    if (!matches) continue;
    matching.push_back(i);
    if (h.level == expected) at_level.push_back(i);
  }
  // The level only narrows the choice: when no matching heading has it, as with unusual numbering,
  // all title matches are returned.
  return at_level.empty() ? matching : at_level;
}

// Reads "\contentsline {section}{\numberline {3.1}Single equations}{4}{section.3.1}" as level 1,
// number "3.1", title "single equations" and page "4". Arguments after the third are ignored, and
// a line with fewer than three is skipped.
std::vector<TocEntry> toc_entries(std::string_view toc) {
  constexpr std::string_view kCommand = "\\contentsline";
  std::vector<TocEntry> out;
  for (std::string_view line : state::split_lines(toc)) {
    size_t at = line.find(kCommand);
    if (at == std::string_view::npos) continue;
    at += kCommand.size();
    std::vector<std::string_view> args;
    while (args.size() < 3) {
      while (at < line.size() && line[at] == ' ') ++at;
      auto arg = tex_group_at(line, at, '{', '}');
      if (!arg) break;
      at += arg->size() + 2;
      args.push_back(*arg);
    }
    if (args.size() < 3) continue;
    TocEntry e;
    auto command = std::find_if(kSectioning.begin(), kSectioning.end(), [&](const auto& s) { return s.name == args[0]; });
    // An entry with an unknown name is kept at level 9, which no sectioning command has, so it
    // can't match a heading's level.
    e.level = command == kSectioning.end() ? 9 : command->level;
    std::string_view title = args[1];
    constexpr std::string_view kNumber = "\\numberline";
    if (size_t n = title.find(kNumber); n != std::string_view::npos) {
      size_t open = title.find_first_not_of(' ', n + kNumber.size());
      // If no group follows \numberline, the number stays empty and the title is left whole.
      if (auto number = open == std::string_view::npos ? std::nullopt : tex_group_at(title, open, '{', '}')) {
        e.number = state::trim_unicode(*number);
        title = title.substr(open + number->size() + 2);
      }
    }
    e.title = heading_key(title);
    e.page = state::trim_unicode(args[2]);
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<size_t> toc_occurrence(const std::vector<TocEntry>& toc, const ContentsEntry& entry, int level) {
  // The result is a position in this list of same-titled entries at the level, not in `toc`.
  std::vector<const TocEntry*> same;
  for (const TocEntry& e : toc)
    if (e.level == level && std::find(entry.titles.begin(), entry.titles.end(), e.title) != entry.titles.end())
      same.push_back(&e);
  // The number is tried before the page, and a test decides only when exactly one entry passes.
  // With two "introduction" sections numbered 1.1 and 2.1, a hint numbered "2.1" gives 1. The
  // unary plus turns both lambdas into function pointers, so the list has a single element type.
  for (auto tells : {+[](const TocEntry& e, const ContentsEntry& c) { return !c.number.empty() && e.number == c.number; },
                     +[](const TocEntry& e, const ContentsEntry& c) { return e.page == c.page; }}) {
    std::optional<size_t> found;
    for (size_t i = 0; i < same.size(); ++i) {
      if (!tells(*same[i], entry)) continue;
      if (found) {
        found.reset();  // two entries alike: this does not tell
        break;
      }
      found = i;
    }
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace latex

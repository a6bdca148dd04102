/*
 * Links a line of a .bbl text to its entry in a .bib text by scanning for the few forms needed,
 * not by parsing either format in full. bbl_entry_key walks upward from the line to the nearest
 * item with a readable key; bib_entry_line walks a .bib text downward to the first entry with a
 * given key. Both join following text to the line at hand, because a key may sit below its
 * command.
 */
#include "latex/bib_entry.hpp"

#include "core/text.hpp"
#include "latex/tex_group.hpp"

#include <algorithm>
#include <vector>

namespace latex {

namespace {

// An item may wrap its label over the next lines before the key comes.
constexpr size_t kItemLines = 4;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skip_blanks(std::string_view text, size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

// The {key} right after a command: "\bibitem[label]{key}" or "\entry{key}".
std::optional<std::string> key_after(std::string_view text, size_t at, bool label_allowed) {
  at = skip_blanks(text, at);
  if (label_allowed && at < text.size() && text[at] == '[') {
    auto label = tex_group_at(text, at, '[', ']');
    if (!label) return std::nullopt;
    // The group comes back without its brackets, hence the 2: in "[Knu84]{knuth}" the label has 5
    // characters and the brace stands at 7.
    at = skip_blanks(text, at + label->size() + 2);
  }
  auto braced = tex_group_at(text, at, '{', '}');
  if (!braced) return std::nullopt;
  std::string key = state::trim_ascii(*braced);
  // BibTeX and biber keys hold no blank, brace or comma: anything else is no item's key.
  if (key.empty() || key.find_first_of(" \t\r\n{},") != std::string::npos) return std::nullopt;
  return key;
}

// The command name at text[at] ("\bibitem") ends there: "\bibitemx" is another command.
bool command_at(std::string_view text, size_t at, std::string_view command) {
  if (text.compare(at, command.size(), command) != 0) return false;
  size_t next = at + command.size();
  return next >= text.size() || !((text[next] >= 'a' && text[next] <= 'z') || (text[next] >= 'A' && text[next] <= 'Z'));
}

}  // namespace

std::optional<std::string> bbl_entry_key(std::string_view bbl, std::int64_t line) {
  std::vector<std::string_view> lines = state::split_lines(bbl);
  if (lines.empty() || line < 1) return std::nullopt;
  size_t last = std::min(static_cast<size_t>(line), lines.size());
  for (size_t n = last; n-- > 0;) {
    std::string_view l = lines[n];
    for (auto [command, label] :
         {std::pair{std::string_view("\\bibitem"), true}, std::pair{std::string_view("\\entry"), false}}) {
      size_t at = l.find(command);
      while (at != std::string_view::npos && !command_at(l, at, command)) at = l.find(command, at + 1);
      if (at == std::string_view::npos) continue;
      std::string text(l.substr(at + command.size()));
      // These lines may lie below the one asked for, so a spot inside a wrapped label still finds
      // the key that follows it.
      for (size_t more = 1; more <= kItemLines && n + more < lines.size(); ++more) {
        text += '\n';
        text += lines[n + more];
      }
      if (auto key = key_after(text, 0, label)) return key;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> bib_entry_line(std::string_view bib, std::string_view key, bool ignore_case) {
  std::vector<std::string_view> lines = state::split_lines(bib);
  for (size_t n = 0; n < lines.size(); ++n) {
    // Each "@" on the line is tried in turn, as one inside a field may come before the entry's
    // own.
    for (size_t at = lines[n].find('@'); at != std::string_view::npos; at = lines[n].find('@', at + 1)) {
      // "@type{key," with blanks allowed around the parts, the key maybe on the next line.
      std::string text(lines[n].substr(at + 1));
      if (n + 1 < lines.size()) {
        text += '\n';
        text += lines[n + 1];
      }
      size_t i = 0;
      while (i < text.size() && (state::is_ascii_alnum(text[i]) || text[i] == '_' || text[i] == '-')) ++i;
      if (i == 0) continue;
      i = skip_blanks(text, i);
      if (i >= text.size() || (text[i] != '{' && text[i] != '(')) continue;
      i = skip_blanks(text, i + 1);
      size_t end = i;
      while (end < text.size() && text[end] != ',' && !is_blank(text[end]) && text[end] != '}' && text[end] != ')') ++end;
      std::string_view found = std::string_view(text).substr(i, end - i);
      if (ignore_case ? !state::iequals_ascii(found, key) : found != key) continue;
      // The comma tells an entry from a definition: for the key "acm", "@string{acm = ...}" has
      // "=" here and is passed over. The line returned is the one with the "@", even when the key
      // stands on the next.
      if (skip_blanks(text, end) < text.size() && text[skip_blanks(text, end)] == ',')
        return static_cast<std::int64_t>(n + 1);
    }
  }
  return std::nullopt;
}

}  // namespace latex

// Small text rules shared by the whole back end (UTF-8 aware where it matters).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace state {

bool is_valid_utf8(std::string_view bytes);
// The length of the valid UTF-8 sequence that starts at `at`, 0 when it is not one.
size_t utf8_sequence_length(std::string_view bytes, size_t at);
// Every invalid UTF-8 sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Trims white space as Unicode defines it (ASCII blanks, NBSP, the U+2000 spaces ...).
std::string trim_unicode(std::string_view text);
// The same as a view into `text`, which must be valid UTF-8.
std::string_view trim_unicode_view(std::string_view text);
// Trims ASCII white space only.
std::string trim_ascii(std::string_view text);
bool is_blank(std::string_view text);
// The words of a text (split at runs of Unicode white space) joined by single blanks.
std::string join_words(std::string_view text);

std::string ascii_lower(std::string_view text);
// Locale-free: a byte of a UTF-8 sequence is never a letter here.
inline bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
// 1 to max_bytes ASCII letters, digits, '-' and '_': an id that can name a file of a folder
// as it stands (no separator, no dot, nothing outside ASCII).
bool is_plain_id(std::string_view id, size_t max_bytes = 80);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
bool iequals_ascii(std::string_view a, std::string_view b);

// The lines of a text, split at "\n", each without its "\r"; a text ending in a line break
// has an empty last line. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// Counts and cuts by characters (code points), never inside a UTF-8 sequence.
size_t utf8_length(std::string_view text);
std::string utf8_prefix(std::string_view text, size_t max_chars);

}  // namespace state

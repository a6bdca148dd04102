/*
 * Checks, repairs, trims, splits and measures UTF-8 text without keeping any state. Decoding rests
 * on utf8_sequence, which answers 0 for a byte that starts no valid character; each caller then
 * chooses to stop, to put U+FFFD in its place or to step over that one byte. Lengths and prefixes
 * count code points, while the ASCII helpers work on single bytes and leave those past ASCII
 * alone. trim_unicode_view and split_lines return views into the caller's bytes, which must
 * outlive them.
 */
#include "core/text.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace state {
namespace {

// Length of the valid UTF-8 sequence starting at i, or 0 when it is invalid.
size_t utf8_sequence(std::string_view s, size_t i, uint32_t* code_point = nullptr) {
  // Where char is signed, bytes from 0x80 up would be negative and miss the ranges below. The
  // index is not checked here, so i must lie inside s.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t len;
  uint32_t cp;
  if (c < 0x80) {
    if (code_point) *code_point = c;
    // 0xC0 and 0xC1 are left out of the next range: they could only start overlong forms of ASCII
    // characters.
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  // A character cut off by the end of the text is invalid.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = byte(i + k);
    if ((cc & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: for C3 A9 the lead leaves 3, and 3 * 64 + 41 = 233,
    // which is U+00E9.
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The right shape is not enough: E0 80 80 is an overlong zero, F4 90 80 80 would be 0x110000,
  // and surrogates are not characters. On every 0 the caller's code_point stays untouched.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  if (code_point) *code_point = cp;
  return len;
}

bool is_unicode_space(uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The range stops before the zero-width space U+200B, which therefore survives trimming.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

size_t utf8_sequence_length(std::string_view bytes, size_t at) { return utf8_sequence(bytes, at); }

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    // Documents are mostly ASCII: step over it without decoding, sixteen or eight bytes at
    // a time (agent output is checked line by line at pipe speed), and from a block that
    // holds a byte past ASCII straight to that byte.
#if defined(__SSE2__)
    if (bytes.size() - i >= 16) {
      // Bit k of the mask is the top bit of byte k, so 0 means sixteen ASCII bytes. A mask of
      // 0b1000 moves i on by 3, onto the first byte that needs decoding; only ASCII is skipped, so
      // i stays at the start of a character.
      unsigned high =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i))));
      if (high == 0) {
        i += 16;
        continue;
      }
      i += static_cast<size_t>(__builtin_ctz(high));
    }
#endif
    if (bytes.size() - i >= 8) {
      uint64_t word;
      // Copied because the position may not be aligned for a 64-bit read. The mask tests every
      // byte's top bit, so byte order does not matter.
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t n = utf8_sequence(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      // One mark for each bad byte: a three-byte character cut to E2 82 gives two. The result can
      // thus outgrow the reserved size.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view trim_unicode_view(std::string_view text) {
  // Only the two ends are looked at.
  size_t start = 0, end = text.size();
  while (start < end) {
    uint32_t cp = 0;
    size_t n = utf8_sequence(text, start, &cp);
    // An invalid byte is not white space, so trimming ends there.
    if (n == 0 || !is_unicode_space(cp)) break;
    start += n;
  }
  while (end > start) {
    // Steps back over continuation bytes to the lead byte: for U+3000, stored as E3 80 80, lead
    // moves back two bytes before decoding.
    size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    uint32_t cp = 0;
    if (utf8_sequence(text, lead, &cp) == 0 || !is_unicode_space(cp)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

std::string trim_unicode(std::string_view text) {
  // Valid text (the usual case) is trimmed in place.
  if (is_valid_utf8(text)) return std::string(trim_unicode_view(text));
  // Repair comes before trimming, so bad bytes at the ends become U+FFFD and are kept as text.
  std::string s = utf8_lossy(text);
  std::string_view v = s;
  // Leading: walk forward over spaces.
  size_t start = 0;
  while (start < v.size()) {
    uint32_t cp = 0;
    size_t n = utf8_sequence(v, start, &cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    start += n;
  }
  // Trailing: find the end of the last non-space character.
  size_t end = start;
  for (size_t i = start; i < v.size();) {
    uint32_t cp = 0;
    size_t n = utf8_sequence(v, i, &cp);
    if (n == 0) n = 1;
    // end moves only past characters that are not spaces: in "a b " it goes from 1 to 3 and leaves
    // the last blank out. If all is white space the loop never runs and the result is empty.
    if (!is_unicode_space(cp)) end = i + n;
    i += n;
  }
  return std::string(v.substr(start, end - start));
}

// Works on bytes alone: a no-break space stays, and invalid UTF-8 passes through unrepaired.
std::string trim_ascii(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && is_ascii_space(text[b])) ++b;
  while (e > b && is_ascii_space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

bool is_blank(std::string_view text) {
  // Blank when every character is white space, which only the leading ones need to show: a
  // byte that is not UTF-8 reads as U+FFFD, which is not white space.
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t n = utf8_sequence(text, i, &cp);
    if (n == 0 || !is_unicode_space(cp)) return false;
    i += n;
  }
  // Empty text gets here too and counts as blank.
  return true;
}

std::string join_words(std::string_view text) {
  std::string s = utf8_lossy(text);
  std::string_view v = s;
  std::string out;
  out.reserve(v.size());
  bool pending_blank = false;
  for (size_t i = 0; i < v.size();) {
    uint32_t cp = 0;
    size_t n = utf8_sequence(v, i, &cp);
    if (n == 0) n = 1;
    if (is_unicode_space(cp)) {
      // A run of white space is only remembered, and written once another word follows. Leading
      // and trailing runs thus vanish: "  a \n b " becomes "a b".
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.append(v.substr(i, n));
    }
    i += n;
  }
  return out;
}

// Neither a dot nor a slash passes, so an accepted id is always a single path component.
bool is_plain_id(std::string_view id, size_t max_bytes) {
  if (id.empty() || id.size() > max_bytes) return false;
  for (char c : id)
    if (!(is_ascii_alnum(c) || c == '-' || c == '_')) return false;
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Bytes past ASCII are left alone, so the length and any valid UTF-8 are preserved.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's end, so a text shorter than the prefix compares unequal instead of
  // throwing.
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test must come first, as the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Letters past ASCII must match exactly: "É" and "é" differ.
bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// There is always one line more than there are newlines: "a\r\nb\n" gives "a", "b" and "", and
// empty text gives one empty line. One "\r" at most is taken off each end.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

size_t utf8_length(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    size_t n = utf8_sequence(text, i);
    // An invalid byte counts as one character, which matches the single mark utf8_lossy writes for
    // it.
    i += n == 0 ? 1 : n;
  }
  return count;
}

// Steps exactly as utf8_length does, so a text no longer than max_chars comes back whole. Invalid
// bytes are copied as they are.
std::string utf8_prefix(std::string_view text, size_t max_chars) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < max_chars; ++count) {
    size_t n = utf8_sequence(text, i);
    i += n == 0 ? 1 : n;
  }
  return std::string(text.substr(0, i));
}

}  // namespace state

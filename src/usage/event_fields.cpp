#include "usage/event_fields.hpp"

#include "core/text.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace usage {
namespace {

static_assert(std::endian::native == std::endian::little, "the string scan reads eight bytes little-endian");

// Most bytes tested are structure ('"', ',', ':', brackets), all past ' ': one comparison.
bool is_json_space(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;

// The bytes of `w` equal to `c`, as their high bits (of the flags the lowest is always a
// real one: a borrow only carries upwards from a byte that was one).
constexpr uint64_t bytes_equal(uint64_t w, char c) {
  uint64_t x = w ^ (kOnes * static_cast<unsigned char>(c));
  return (x - kOnes) & ~x;
}

// The first byte from `p` on that `hits` flags, sixteen bytes at a time where the machine
// has them, then eight; `p` itself when fewer than eight are left unflagged.
template <typename Hits16, typename Hits8>
[[gnu::always_inline]] inline const char* scan_blocks(const char* p, const char* end, Hits16 hits16, Hits8 hits8) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    if (int mask = hits16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))))
      return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#else
  (void)hits16;
#endif
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (uint64_t hits = hits8(w) & (kOnes << 7)) return p + (std::countr_zero(hits) >> 3);
    p += 8;
  }
  return p;
}

// The first byte from `p` on that ends a plain run inside a string: '"', '\' or a control
// character. Sixteen or eight bytes at a time: a string is mostly such runs, and this is
// where a line's time goes. Inlined where it is called: most strings are short keys, for
// which a call costs as much as the scan.
[[gnu::always_inline]] inline const char* string_stop(const char* p, const char* end) {
  p = scan_blocks(
      p, end,
      [](auto v) {
#if defined(__SSE2__)
        const __m128i quote16 = _mm_set1_epi8('"'), backslash16 = _mm_set1_epi8('\\'), control16 = _mm_set1_epi8(0x1f);
        return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote16), _mm_cmpeq_epi8(v, backslash16)),
                                              _mm_cmpeq_epi8(_mm_max_epu8(v, control16), control16)));  // v <= 0x1f
#else
        return 0;
#endif
      },
      [](uint64_t w) { return bytes_equal(w, '"') | bytes_equal(w, '\\') | ((w - kOnes * 0x20) & ~w); });
  while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  return p;
}

// The same, stopping also at a byte past ASCII (whose UTF-8 is then checked).
const char* text_stop(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote16 = _mm_set1_epi8('"'), backslash16 = _mm_set1_epi8('\\'), control16 = _mm_set1_epi8(0x1f);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote16), _mm_cmpeq_epi8(v, backslash16)),
                                _mm_cmpeq_epi8(_mm_max_epu8(v, control16), control16));
    if (int mask = _mm_movemask_epi8(hits) | _mm_movemask_epi8(v)) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20 &&
         static_cast<unsigned char>(*p) < 0x80)
    ++p;
  return p;
}

// Whether n bytes at a and b are the same: keys are short, and a call of memcmp for each
// member passed costs more than its comparison.
inline bool same_bytes(const char* a, const char* b, size_t n) {
  auto load32 = [](const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  auto load64 = [](const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  if (n >= 8 && n <= 16) return load64(a) == load64(b) && load64(a + n - 8) == load64(b + n - 8);
  if (n >= 4 && n < 8) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
  if (n < 4) {
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  return std::memcmp(a, b, n) == 0;
}

// A byte a number or a word (true, false, null) may be made of, as the walk passes them.
bool is_word_byte(char c) {
  static constexpr auto table = [] {
    std::array<bool, 256> t{};
    for (int b = '0'; b <= '9'; ++b) t[b] = true;
    for (int b = 'a'; b <= 'z'; ++b) t[b] = true;
    for (char b : {'-', '+', '.', 'E'}) t[static_cast<unsigned char>(b)] = true;
    return t;
  }();
  return table[static_cast<unsigned char>(c)];
}

// The first byte from `p` on that is '"' or a bracket: what a container is passed over by.
// ('[' and '{', ']' and '}' differ only in the bit 0x20.)
const char* structure_stop(const char* p, const char* end) {
  p = scan_blocks(
      p, end,
      [](auto v) {
#if defined(__SSE2__)
        const __m128i quote16 = _mm_set1_epi8('"'), open16 = _mm_set1_epi8('{'), close16 = _mm_set1_epi8('}');
        __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
        return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote16),
                                              _mm_or_si128(_mm_cmpeq_epi8(folded, open16), _mm_cmpeq_epi8(folded, close16))));
#else
        return 0;
#endif
      },
      [](uint64_t w) {
        uint64_t folded = w | (kOnes * 0x20);
        return bytes_equal(w, '"') | bytes_equal(folded, '{') | bytes_equal(folded, '}');
      });
  while (p < end && *p != '"' && *p != '{' && *p != '}' && *p != '[' && *p != ']') ++p;
  return p;
}

// Checks one JSON value, as the tree parse accepts it, and steps past it.
class Checker {
 public:
  Checker(const char* p, const char* end) : p_(p), end_(end) {}
  const char* at() const { return p_; }
  bool at_end() const { return p_ == end_; }
  void skip_space() {
    while (p_ < end_ && is_json_space(*p_)) ++p_;
  }

  bool value(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(depth + 1, [](std::string_view, bool, std::string_view) {});
      case '[': return array(depth + 1);
      case '"': return string();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  // At '"': past the closing quote, every escape checked (a \u of a surrogate must be a
  // high one followed by a low one).
  bool string() {
    ++p_;
    for (;;) {
      p_ = string_stop(p_, end_);
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      escaped_ = true;
      if (++p_ == end_) return false;  // the backslash
      char e = *p_++;
      if (e == 'u') {
        int unit = hex4();
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          int low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) return false;
        }
      } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
        return false;
      }
    }
  }

  // At '{': the object, as value() checks it, with each member told as object() tells it.
  template <typename OnMember>
  bool members(OnMember&& on_member) {
    return p_ < end_ && *p_ == '{' && object(1, on_member);
  }

 private:
  static constexpr int kMaxDepth = state::kMaxJsonDepth;

  int hex4() {
    if (end_ - p_ < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(p_[i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    p_ += 4;
    return v;
  }
  bool word(std::string_view w) {
    if (static_cast<size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }
  bool digits() {
    const char* start = p_;
    while (p_ < end_ && is_digit(*p_)) ++p_;
    return p_ > start;
  }
  bool number() {
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0')
      ++p_;
    else if (!digits())
      return false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }
  // At '{': the object checked, `on_member(key, escaped, value)` told each member's key as
  // written (between its quotes; `escaped` when it holds a backslash) and its value's text,
  // in order.
  template <typename OnMember>
  bool object(int depth, OnMember&& on_member) {
    if (depth > kMaxDepth) return false;
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      const char* key = p_ + 1;
      escaped_ = false;
      if (p_ == end_ || *p_ != '"' || !string()) return false;
      const char* key_end = p_ - 1;
      const bool key_escaped = escaped_;
      skip_space();
      if (p_ == end_ || *p_++ != ':') return false;
      skip_space();
      const char* value_start = p_;
      if (!value(depth)) return false;
      on_member(std::string_view(key, static_cast<size_t>(key_end - key)), key_escaped,
                std::string_view(value_start, static_cast<size_t>(p_ - value_start)));
      skip_space();
      if (p_ == end_) return false;
      char c = *p_++;
      if (c == '}') return true;
      if (c != ',') return false;
      skip_space();
    }
  }
  bool array(int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!value(depth)) return false;
      skip_space();
      if (p_ == end_) return false;
      char c = *p_++;
      if (c == ']') return true;
      if (c != ',') return false;
      skip_space();
    }
  }

  const char* p_;
  const char* end_;
  bool escaped_ = false;  // the last string checked held an escape
};

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Steps past one value whose text is not yet checked, as the lazy walk passes a member it
// was not asked for: strings to their closing quote (a raw control character, or no end,
// breaks the walk), containers to their matching bracket (at most kMaxJsonDepth deep),
// anything else over the characters a number or a word is made of. nullptr: the text broke.
const char* skip_value(const char* p, const char* end) {
  auto past_string = [end](const char* q) -> const char* {
    for (++q;;) {
      q = string_stop(q, end);
      if (q == end || static_cast<unsigned char>(*q) < 0x20) return nullptr;
      if (*q == '"') return q + 1;
      if (end - q < 2) return nullptr;
      q += 2;  // a backslash and the character it escapes (a \u's digits are plain)
    }
  };
  if (p == end) return nullptr;
  if (*p == '"') return past_string(p);
  if (*p != '{' && *p != '[') {
    const char* start = p;
    while (p < end && is_word_byte(*p)) ++p;
    return p > start ? p : nullptr;
  }
  char open[state::kMaxJsonDepth];
  int depth = 0;
  while ((p = structure_stop(p, end)) < end) {  // nothing else inside a container matters here
    char c = *p;
    if (c == '"') {
      if (!(p = past_string(p))) return nullptr;
      continue;
    }
    if (c == '{' || c == '[') {
      if (depth == state::kMaxJsonDepth) return nullptr;
      open[depth++] = c;
    } else if (c == '}' || c == ']') {
      if (open[--depth] != (c == '}' ? '{' : '[')) return nullptr;
      if (depth == 0) return p + 1;
    }
    ++p;
  }
  return nullptr;
}

// Reads the rest of a string from `p` (inside it, past its '"') in one pass, checking it as
// the tree parse would (escapes, surrogate pairs, no raw control character, valid UTF-8)
// and appending its text, decoded, to `out` when given. Past its closing quote, or nullptr
// when it is not a valid JSON text.
const char* read_string_rest(const char* p, const char* end, std::string* out, bool valid_utf8 = false) {
  for (;;) {
    const char* run = p;
    p = valid_utf8 ? string_stop(p, end) : text_stop(p, end);
    if (out) out->append(run, static_cast<size_t>(p - run));
    if (p == end) return nullptr;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c < 0x20) return nullptr;
    if (c >= 0x80) {
      size_t n = state::utf8_sequence_length(std::string_view(p, static_cast<size_t>(end - p)), 0);
      if (n == 0) return nullptr;
      if (out) out->append(p, n);
      p += n;
      continue;
    }
    if (end - p < 2) return nullptr;  // the backslash
    char e = p[1];
    p += 2;
    char plain = 0;
    switch (e) {
      case '"': case '\\': case '/': plain = e; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        auto unit = [&]() -> int {
          if (end - p < 4) return -1;
          int v = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hex_value(p[i]);
            if (h < 0) return -1;
            v = v * 16 + h;
          }
          p += 4;
          return v;
        };
        int cp = unit();
        if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return nullptr;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return nullptr;
          p += 2;
          int low = unit();
          if (low < 0xDC00 || low > 0xDFFF) return nullptr;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, static_cast<uint32_t>(cp));
        continue;
      }
      default: return nullptr;
    }
    if (out) *out += plain;
  }
}

// The same of the whole string that starts at `p` (its '"').
const char* read_string(const char* p, const char* end, std::string* out) { return read_string_rest(p + 1, end, out); }

// A key's text, decoded, or nothing when it is not a valid JSON text.
std::optional<std::string> decode_key(std::string_view raw) {
  std::string out;
  const char* quote = raw.data() - 1;  // the key's own opening quote
  if (read_string(quote, raw.data() + raw.size() + 1, &out) != raw.data() + raw.size() + 1) return std::nullopt;
  return out;
}

// The value of checked text as a tree, the same one state::parse_json builds (a repeated
// key keeps its last value; integers that fit are integers), without its lexer: the usage
// counters of every few lines are built this way.
state::Json build(const char*& p, const char* end) {
  auto space = [&] {
    while (p < end && is_json_space(*p)) ++p;
  };
  switch (*p) {
    case '{': {
      state::Json object = state::Json::object();
      ++p;
      for (space(); *p != '}';) {
        std::string key;
        p = read_string(p, end, &key);
        space();
        ++p;  // ':'
        space();
        object[key] = build(p, end);
        space();
        if (*p == ',') ++p;
        space();
      }
      ++p;
      return object;
    }
    case '[': {
      state::Json array = state::Json::array();
      ++p;
      for (space(); *p != ']';) {
        array.push_back(build(p, end));
        space();
        if (*p == ',') ++p;
        space();
      }
      ++p;
      return array;
    }
    case '"': {
      std::string text;
      p = read_string(p, end, &text);
      return text;
    }
    case 't': p += 4; return true;
    case 'f': p += 5; return false;
    case 'n': p += 4; return nullptr;
    default: {
      const char* start = p;
      p = skip_value(p, end);
      std::string_view token(start, static_cast<size_t>(p - start));
      if (token.find_first_of(".eE") == std::string_view::npos) {
        if (token.front() == '-') {
          int64_t v = 0;
          auto r = std::from_chars(token.data(), token.data() + token.size(), v);
          if (r.ec == std::errc() && r.ptr == token.data() + token.size()) return v;
        } else {
          uint64_t v = 0;
          auto r = std::from_chars(token.data(), token.data() + token.size(), v);
          if (r.ec == std::errc() && r.ptr == token.data() + token.size()) return v;
        }
      }
      // Fractions, exponents and integers past 64 bits: exactly as the tree parse reads them.
      return state::parse_json(token).value_or(state::Json());
    }
  }
}

}  // namespace

std::optional<EventFields> EventFields::read(std::string_view line, Utf8 utf8) {
  const bool valid = utf8 == Utf8::Valid;
  const char* p = line.data();
  const char* end = p + line.size();
  while (p < end && is_json_space(*p)) ++p;
  if (p == end || *p != '{') {
    // Other white space before the object is rare: Unicode's, settled by the text rule.
    if (!valid && !state::is_valid_utf8(line)) return std::nullopt;
    std::string_view trimmed = state::trim_unicode_view(line);
    if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
    p = trimmed.data();
  }
  return std::optional<EventFields>(std::in_place, Made(), p + 1, end, valid);
}

const EventFields::Member* EventFields::read_next() const {
  auto broken = [this]() -> const Member* {
    next_ = nullptr;  // nothing more is read of this object
    return nullptr;
  };
  const char* p = next_;
  if (!p) return nullptr;
  if (count_ > 0) {  // past the last member's value: "," and the next, or "}" and none
    Member& m = last();
    if (!m.value_end) m.value_end = skip_value(m.value, end_);
    if (!(p = m.value_end)) return broken();
    while (p < end_ && is_json_space(*p)) ++p;
    if (p == end_ || *p != ',') return broken();
    ++p;
  }
  while (p < end_ && is_json_space(*p)) ++p;
  if (p == end_ || *p != '"') return broken();  // also "}" of an empty object
  const char* key = p + 1;
  bool key_escaped = false;
  // To the key's closing quote, noting on the way whether it holds an escape.
  for (p = key;;) {
    p = string_stop(p, end_);
    if (p == end_ || static_cast<unsigned char>(*p) < 0x20) return broken();
    if (*p == '"') break;
    if (end_ - p < 2) return broken();
    key_escaped = true;
    p += 2;  // a backslash and the character it escapes
  }
  const uint32_t key_size = static_cast<uint32_t>(p - key);
  ++p;
  while (p < end_ && is_json_space(*p)) ++p;
  if (p == end_ || *p != ':') return broken();
  ++p;
  while (p < end_ && is_json_space(*p)) ++p;
  if (p == end_) return broken();
  // Written field by field where it is kept: a record built aside and copied in whole is
  // read back before its stores have landed, which stalls every member.
  Member& m = count_ < kInline ? recorded_[count_] : more_.emplace_back();
  m.key = key;
  m.key_size = key_size;
  m.key_escaped = key_escaped;
  m.value = p;
  m.value_end = nullptr;
  ++count_;
  next_ = p;
  return &m;
}

const EventFields::Member* EventFields::find(std::string_view key) const {
  auto matches = [&](const Member& m) {
    if (m.key_escaped) return decode_key(std::string_view(m.key, m.key_size)) == key;
    // Most members are passed over: their length tells, or a few loads.
    return m.key_size == key.size() && same_bytes(m.key, key.data(), key.size());
  };
  // The first of a repeated key counts: nothing past it need be read.
  for (size_t i = 0; i < count_; ++i) {
    const Member& m = i < kInline ? recorded_[i] : more_[i - kInline];
    if (matches(m)) return &m;
  }
  while (const Member* m = read_next())
    if (matches(*m)) return m;
  return nullptr;
}

std::string_view EventFields::value_text(const Member& m) const {
  // The record is the reader's own (mutable) state: a value's end is found once.
  if (!m.value_end) const_cast<Member&>(m).value_end = skip_value(m.value, end_);
  return m.value_end ? std::string_view(m.value, static_cast<size_t>(m.value_end - m.value)) : std::string_view();
}

std::optional<std::string_view> EventFields::text_view(std::string_view key, std::string& scratch) const {
  const Member* m = find(key);
  if (!m || *m->value != '"') return std::nullopt;
  // A text without an escape is its written bytes, once checked: no copy.
  const char* start = m->value + 1;
  const char* p = start;
  for (;;) {
    p = valid_utf8_ ? string_stop(p, end_) : text_stop(p, end_);
    if (p == end_) return std::nullopt;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      const_cast<Member*>(m)->value_end = p + 1;  // the record is the reader's own state
      return std::string_view(start, static_cast<size_t>(p - start));
    }
    if (c < 0x20) return std::nullopt;
    if (c < 0x80) break;  // a backslash: decoded from here on
    size_t n = state::utf8_sequence_length(std::string_view(p, static_cast<size_t>(end_ - p)), 0);
    if (n == 0) return std::nullopt;
    p += n;
  }
  scratch.assign(start, p);
  const char* value_end = read_string_rest(p, end_, &scratch, valid_utf8_);
  if (!value_end) return std::nullopt;
  const_cast<Member*>(m)->value_end = value_end;
  return std::string_view(scratch);
}

std::optional<std::string> EventFields::text(std::string_view key) const {
  std::string decoded;
  std::optional<std::string_view> t = text_view(key, decoded);
  if (!t) return std::nullopt;
  if (t->data() == decoded.data()) return decoded;
  return std::string(*t);
}

bool EventFields::text_is(std::string_view key, std::string_view expected) const {
  std::string decoded;
  std::optional<std::string_view> t = text_view(key, decoded);
  return t && *t == expected;
}

std::optional<bool> EventFields::boolean(std::string_view key) const {
  const Member* m = find(key);
  if (!m) return std::nullopt;
  std::string_view v = value_text(*m);
  if (v == "true") return true;
  if (v == "false") return false;
  return std::nullopt;
}

std::optional<EventFields> EventFields::object(std::string_view key) const {
  const Member* m = find(key);
  if (!m || *m->value != '{') return std::nullopt;
  return std::optional<EventFields>(std::in_place, Made(), m->value + 1, end_, valid_utf8_);
}

std::vector<EventFields> EventFields::objects(std::string_view key) const {
  std::vector<EventFields> out;
  const Member* m = find(key);
  if (!m || *m->value != '[') return out;
  const char* p = m->value + 1;
  for (;;) {
    while (p < end_ && is_json_space(*p)) ++p;
    if (p == end_ || *p == ']') break;
    const char* element_end = skip_value(p, end_);
    if (!element_end) break;
    if (*p == '{') out.emplace_back(Made(), p + 1, end_, valid_utf8_);
    p = element_end;
    while (p < end_ && is_json_space(*p)) ++p;
    if (p == end_ || *p != ',') break;
    ++p;
  }
  return out;
}

std::optional<state::Json> EventFields::value(std::string_view key) const {
  const Member* m = find(key);
  if (!m) return std::nullopt;
  std::string_view v = value_text(*m);
  if (v.empty() || (!valid_utf8_ && !state::is_valid_utf8(v))) return std::nullopt;
  Checker check(v.data(), v.data() + v.size());
  if (!check.value(0) || !check.at_end()) return std::nullopt;
  const char* p = v.data();
  return build(p, v.data() + v.size());
}

std::optional<EventFields::Members> EventFields::members() const {
  // One pass: the check of the object gives each member as it goes.
  Members out;
  out.list.reserve(kInline);
  Checker check(open_, end_);
  bool valid = check.members([&](std::string_view key, bool escaped, std::string_view value) {
    if (escaped) key = out.decoded_keys.emplace_back(decode_key(key).value_or(std::string()));
    out.list.emplace_back(key, value);
  });
  if (!valid || (!valid_utf8_ && !state::is_valid_utf8(std::string_view(open_, static_cast<size_t>(check.at() - open_)))))
    return std::nullopt;
  return out;
}

}  // namespace usage

/*
 * Reads JSON event lines by checking a whole line once and recording where its top-level members
 * lie, so that a value is decoded only when asked for. EventFields::read runs the Checker, whose
 * callback stores each member as views into the line. Nested objects are indexed later through
 * skip_checked, which omits the tests the Checker has already made and therefore works only on
 * text that passed read. The line's buffer must outlive the fields and the nested fields taken
 * from them.
 */
#include "cli_providers/event_fields.hpp"

#include "core/text.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace cli_providers {
namespace {

// The first byte in memory must be the lowest byte of the loaded word, because string_stop takes
// the lowest flag as the earliest hit.
static_assert(std::endian::native == std::endian::little, "the string scan reads eight bytes little-endian");

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first byte from `p` on that ends a plain run inside a string: '"', '\' or a control
// character. Eight bytes at a time: a string is mostly such runs, and this is where a
// line's time goes. (Of the flags the lowest is always a real hit: a borrow only carries
// upwards from a byte that was one.)
const char* string_stop(const char* p, const char* end) {
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
    // The XOR turns a searched byte into zero, and subtracting 1 from zero sets its high bit; the
    // third term does the same for bytes below 0x20. The & ~ parts drop bytes whose high bit was
    // set before, so UTF-8 bytes from 0x80 up do not stop the scan.
    uint64_t hits = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w);
    hits &= highs;
    // A flag is bit 7 of its byte: a hit in the third byte gives bit 23, and 23 >> 3 is offset 2.
    if (hits) return p + (std::countr_zero(hits) >> 3);
    p += 8;
  }
  while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  return p;
}

// Checks one JSON value, as the tree parse accepts it, and steps past it; the members of
// the outermost object go to `on_member` as they are passed.
template <typename OnMember>
class Checker {
 public:
  Checker(const char* p, const char* end, OnMember on_member) : p_(p), end_(end), on_member_(on_member) {}
  const char* at() const { return p_; }
  bool at_end() const { return p_ == end_; }
  void skip_space() {
    while (p_ < end_ && is_json_space(*p_)) ++p_;
  }

  // `depth` counts the containers already open around the value. read starts with 0, so the
  // outermost object runs at depth 1, the depth at which members are reported.
  bool value(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(depth + 1);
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
      if (++p_ == end_) return false;  // the backslash
      char e = *p_++;
      if (e == 'u') {
        int unit = hex4();
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          // Bad hex digits make hex4 return -1, which the range test below rejects as well.
          int low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) return false;
        }
      } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
        // strchr also finds the NUL that ends its list, so a NUL after the backslash needs a test
        // of its own.
        return false;
      }
    }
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
  // Follows the JSON grammar without converting anything. After a leading 0 the integer part ends,
  // so for 01 this returns true with p_ at the 1, and the enclosing object or array fails because
  // it finds neither a comma nor its closing bracket.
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
  bool object(int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      const char* key = p_;
      if (p_ == end_ || *p_ != '"' || !string()) return false;
      const char* key_end = p_;
      skip_space();
      if (p_ == end_ || *p_++ != ':') return false;
      skip_space();
      const char* value = p_;
      if (!this->value(depth)) return false;
      // The range from `key` to `key_end` includes both quotes, hence + 1 and - 2: "id" is four
      // bytes and yields two. Members are reported before the object's end is seen, so they count
      // only if the whole check succeeds.
      if (depth == 1)
        on_member_(std::string_view(key + 1, static_cast<size_t>(key_end - key - 2)),
                   std::string_view(value, static_cast<size_t>(p_ - value)));
      skip_space();
      if (p_ == end_) return false;
      char c = *p_++;
      if (c == '}') return true;
      if (c != ',') return false;
      // The loop now demands another key, so a comma right before the closing brace fails.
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
  OnMember on_member_;
};

// Steps past one value of text already checked: strings by their quotes, containers by
// counting brackets outside strings.
const char* skip_checked(const char* p, const char* end) {
  // No test for `end` is needed: a checked string has its closing quote and holds no control
  // characters, so string_stop halts only on a quote or a backslash.
  auto past_string = [end](const char* q) {
    for (++q;;) {
      q = string_stop(q, end);
      if (*q == '"') return q + 1;
      q += 2;  // a backslash and the character it escapes (a \u's digits are plain)
    }
  };
  if (*p == '"') return past_string(p);
  if (*p != '{' && *p != '[') {
    while (p < end && *p != ',' && *p != '}' && *p != ']' && !is_json_space(*p)) ++p;
    return p;
  }
  // One counter serves both kinds of bracket because checked text is balanced. In [{"a":"]"}] it
  // goes 1, 2, 1, 0, and the bracket inside the string is passed over by past_string.
  int depth = 0;
  for (;;) {
    char c = *p;
    if (c == '"') {
      p = past_string(p);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return p + 1;
    ++p;
  }
}

// 0xE9 becomes C3 A9, and 0x1F600 becomes F0 9F 98 80. Surrogate pairs must be joined before the
// call, since a lone half has no valid UTF-8 form.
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

uint32_t hex4_at(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v * 16 + static_cast<uint32_t>(hex_value(p[i]));
  return v;
}

// The text between a checked string's quotes, decoded.
std::string decode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  const char* p = raw.data();
  const char* end = p + raw.size();
  while (p < end) {
    const char* stop = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
    if (!stop) stop = end;
    out.append(p, static_cast<size_t>(stop - p));
    if (stop == end) break;
    char e = stop[1];
    p = stop + 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        uint32_t cp = hex4_at(p);
        p += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {  // checked: a low surrogate follows
          cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4_at(p + 2) - 0xDC00);
          p += 6;
        }
        append_utf8(out, cp);
        break;
      }
      default: out += e;  // " \ /
    }
  }
  return out;
}

// The text between the quotes of a checked string value.
std::string_view string_content(std::string_view value) { return value.substr(1, value.size() - 2); }

}  // namespace

std::optional<EventFields> EventFields::read(std::string_view line) {
  // Checked for the whole line up front, because string_stop passes over bytes from 0x80 up
  // without judging them.
  if (!state::is_valid_utf8(line)) return std::nullopt;
  std::string_view text = state::trim_unicode_view(line);
  if (text.empty() || text.front() != '{') return std::nullopt;
  EventFields f;
  auto on_member = [&f](std::string_view key, std::string_view value) {
    f.add(Member{key, key.find('\\') != std::string_view::npos, value});
  };
  Checker<decltype(on_member)> check(text.data(), text.data() + text.size(), on_member);
  if (!check.value(0)) return std::nullopt;
  check.skip_space();
  if (!check.at_end()) return std::nullopt;
  return f;
}

// Steps over colons and commas without testing them, and stops at the closing brace, where no key
// quote follows. Only this object's own members are stored; deeper objects are indexed when
// someone asks for them.
EventFields EventFields::index(std::string_view object_text) {
  EventFields f;
  const char* p = object_text.data() + 1;
  const char* end = object_text.data() + object_text.size();
  auto space = [&] {
    while (p < end && is_json_space(*p)) ++p;
  };
  for (space(); p < end && *p == '"';) {
    const char* key_end = skip_checked(p, end);
    std::string_view key(p + 1, static_cast<size_t>(key_end - p - 2));
    p = key_end;
    space();
    ++p;  // ':'
    space();
    const char* value_end = skip_checked(p, end);
    f.add(Member{key, key.find('\\') != std::string_view::npos, std::string_view(p, static_cast<size_t>(value_end - p))});
    p = value_end;
    space();
    if (p < end && *p == ',') ++p;
    space();
  }
  return f;
}

// The first 12 members need no allocation and later ones go to the vector. Everything in more_
// therefore comes after everything in inline_, which find relies on to let the last duplicate win.
void EventFields::add(const Member& m) {
  if (count_ < kInline)
    inline_[count_++] = m;
  else
    more_.push_back(m);
}

const EventFields::Member* EventFields::find(std::string_view key) const {
  auto matches = [&](const Member& m) { return m.key_escaped ? decode(m.key) == key : m.key == key; };
  // The last of a repeated key counts: look from the end.
  for (size_t i = more_.size(); i-- > 0;)
    if (matches(more_[i])) return &more_[i];
  for (size_t i = count_; i-- > 0;)
    if (matches(inline_[i])) return &inline_[i];
  return nullptr;
}

std::optional<std::string> EventFields::text(std::string_view key) const {
  const Member* m = find(key);
  // A checked value has at least one character, and its first one tells the kind.
  if (!m || m->value.front() != '"') return std::nullopt;
  std::string_view raw = string_content(m->value);
  if (raw.find('\\') == std::string_view::npos) return std::string(raw);
  return decode(raw);
}

bool EventFields::text_is(std::string_view key, std::string_view expected) const {
  const Member* m = find(key);
  if (!m || m->value.front() != '"') return false;
  std::string_view raw = string_content(m->value);
  return raw.find('\\') == std::string_view::npos ? raw == expected : decode(raw) == expected;
}

std::optional<bool> EventFields::boolean(std::string_view key) const {
  const Member* m = find(key);
  if (!m) return std::nullopt;
  // A stored value keeps its quotes, so the string "true" does not count as a boolean.
  if (m->value == "true") return true;
  if (m->value == "false") return false;
  return std::nullopt;
}

std::optional<EventFields> EventFields::object(std::string_view key) const {
  const Member* m = find(key);
  if (!m || m->value.front() != '{') return std::nullopt;
  return index(m->value);
}

std::vector<EventFields> EventFields::objects(std::string_view key) const {
  std::vector<EventFields> out;
  const Member* m = find(key);
  if (!m || m->value.front() != '[') return out;
  const char* p = m->value.data() + 1;
  const char* end = m->value.data() + m->value.size() - 1;  // the closing ']'
  while (p < end) {
    while (p < end && (is_json_space(*p) || *p == ',')) ++p;
    if (p == end) break;
    const char* value_end = skip_checked(p, end + 1);
    // Other elements are stepped over whole, so an object inside a nested array is not returned.
    if (*p == '{') out.push_back(index(std::string_view(p, static_cast<size_t>(value_end - p))));
    p = value_end;
  }
  return out;
}

std::optional<state::Json> EventFields::value(std::string_view key) const {
  const Member* m = find(key);
  if (!m) return std::nullopt;
  return state::parse_json(m->value);
}

}  // namespace cli_providers

#include "core/json.hpp"

#include "core/text.hpp"

#include <charconv>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>

namespace state {

const Json* json_get(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> json_string(const Json& value, std::string_view key) {
  const Json* v = json_get(value, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<double> json_number(const Json& value, std::string_view key) {
  const Json* v = json_get(value, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<bool> json_bool(const Json& value, std::string_view key) {
  const Json* v = json_get(value, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::int64_t> json_int64(const Json& value, std::string_view key) {
  const Json* v = json_get(value, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    std::uint64_t u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::string json_string_or(const Json& value, std::string_view key, std::string fallback) {
  auto s = json_string(value, key);
  return s ? *s : std::move(fallback);
}

namespace {

// The pretty form as nlohmann's serializer writes it with a two-space indent, byte for
// byte, without its byte-at-a-time escaping: a run of bytes that needs no escape is copied
// whole. Stored documents hold long texts (a conversation's messages), and the store writes
// them on every turn.
class PrettyWriter {
 public:
  // False when the value holds something this writer leaves to nlohmann (binary values).
  bool write(const Json& value, size_t indent) {
    switch (value.type()) {
      case Json::value_t::object: {
        const auto& object = value.get_ref<const Json::object_t&>();
        if (object.empty()) return put("{}");
        out_ += "{\n";
        bool first = true;
        for (const auto& [key, member] : object) {
          if (!first) out_ += ",\n";
          first = false;
          out_.append(indent + 2, ' ');
          string(key);
          out_ += ": ";
          if (!write(member, indent + 2)) return false;
        }
        out_ += '\n';
        out_.append(indent, ' ');
        return put("}");
      }
      case Json::value_t::array: {
        const auto& array = value.get_ref<const Json::array_t&>();
        if (array.empty()) return put("[]");
        out_ += "[\n";
        bool first = true;
        for (const Json& item : array) {
          if (!first) out_ += ",\n";
          first = false;
          out_.append(indent + 2, ' ');
          if (!write(item, indent + 2)) return false;
        }
        out_ += '\n';
        out_.append(indent, ' ');
        return put("]");
      }
      case Json::value_t::string: string(value.get_ref<const std::string&>()); return true;
      case Json::value_t::boolean: return put(value.get<bool>() ? "true" : "false");
      case Json::value_t::null: return put("null");
      case Json::value_t::number_integer: return integer(value.get<std::int64_t>());
      case Json::value_t::number_unsigned: return integer(value.get<std::uint64_t>());
      case Json::value_t::number_float: {
        double x = value.get<double>();
        if (!std::isfinite(x)) return put("null");
        char buf[64];
        char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, x);
        out_.append(buf, static_cast<size_t>(end - buf));
        return true;
      }
      default: return false;
    }
  }
  std::string take() { return std::move(out_); }

 private:
  bool put(std::string_view text) {
    out_ += text;
    return true;
  }
  template <typename Int>
  bool integer(Int v) {
    char buf[24];
    auto printed = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, printed.ptr);
    return true;
  }
  static bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }
  // The first byte at or after `i` that is written escaped, or the end.
  static size_t next_to_escape(const std::string& s, size_t i) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
    for (; s.size() - i >= 16; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                        _mm_cmpeq_epi8(_mm_max_epu8(bytes, control), control));
      if (int mask = _mm_movemask_epi8(hits)) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (i < s.size() && !needs_escape(static_cast<unsigned char>(s[i]))) ++i;
    return i;
  }
  // Valid UTF-8 goes out as it is; a string that is not is left to nlohmann, whose
  // replacement of the bad bytes this does not copy.
  void string(const std::string& s) {
    if (!is_valid_utf8(s)) {
      out_ += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
    }
    out_ += '"';
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      i = next_to_escape(s, i);
      if (i == s.size()) break;
      const unsigned char c = static_cast<unsigned char>(s[i]);
      out_.append(s, run, i - run);
      run = i + 1;
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\t': out_ += "\\t"; break;
        case '\n': out_ += "\\n"; break;
        case '\f': out_ += "\\f"; break;
        case '\r': out_ += "\\r"; break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out_.append(code, sizeof code);
        }
      }
    }
    out_.append(s, run, s.size() - run);
    out_ += '"';
  }
  std::string out_;
};

}  // namespace

std::string dump_pretty(const Json& value) {
  PrettyWriter writer;
  if (!writer.write(value, 0)) return value.dump(2, ' ', false, Json::error_handler_t::replace);
  return writer.take();
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// The deepest nesting of arrays and objects in a text, brackets inside strings not counted;
// stops counting once past `limit`. Malformed text is left to the parser to refuse.
int nesting_depth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Result<Json> parse_json_checked(std::string_view text) {
  auto refuse = [](std::string_view why) { return Result<Json>::fail(std::string(why)); };
  // nlohmann skips a byte-order mark silently; documents with one are not accepted.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return refuse(kNotJson);
  if (!is_valid_utf8(text)) return refuse(kNotJson);
  if (nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth) return refuse(kJsonTooDeep);
  Json parsed = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return refuse(kNotJson);
  return Result<Json>::ok(std::move(parsed));
}

std::optional<Json> parse_json(std::string_view text) {
  auto parsed = parse_json_checked(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace state

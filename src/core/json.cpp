#include "core/json.hpp"

#include "core/text.hpp"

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

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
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

// JSON trees as every document, argument and result of the back end sees them.
#pragma once

#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace state {

// nlohmann's default object is a std::map, so objects keep their keys in byte order.
using Json = nlohmann::json;

// Looks a key up in a value that may not be an object at all: a tool's arguments can be
// any JSON value, and anything but an object counts as an empty object.
const Json* json_get(const Json& value, std::string_view key);
std::optional<std::string> json_string(const Json& value, std::string_view key);
std::optional<double> json_number(const Json& value, std::string_view key);
std::optional<bool> json_bool(const Json& value, std::string_view key);
// A JSON integer that fits a signed 64-bit value; 3.0, 1e3 and larger integers are none.
std::optional<std::int64_t> json_int64(const Json& value, std::string_view key);
std::string json_string_or(const Json& value, std::string_view key, std::string fallback = {});

// The two written forms. Invalid UTF-8 inside strings is replaced, never thrown over.
std::string dump_pretty(const Json& value);   // two-space indent, no final newline
std::string dump_compact(const Json& value);  // one line, no spaces

// Deeper nesting is refused before any tree is built: copying, comparing and writing a
// tree recurse once per level, and a few tens of thousands of levels overflow the stack.
inline constexpr int kMaxJsonDepth = 512;

// Strict parse: valid UTF-8, no byte-order mark, exactly one value with only white
// space around it, nested at most kMaxJsonDepth levels. Anything else gives nothing.
std::optional<Json> parse_json(std::string_view text);
// The same, saying why a text was refused: kNotJson or kJsonTooDeep.
Result<Json> parse_json_checked(std::string_view text);
inline constexpr std::string_view kNotJson = "not JSON";
inline constexpr std::string_view kJsonTooDeep = "JSON nested deeper than 512 levels";

}  // namespace state

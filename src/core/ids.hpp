// Hashes, random identifiers and Base64.
#pragma once

#include <string>
#include <string_view>
#include <optional>

namespace state {

// First 8 bytes of SHA-256 as 16 lower-case hex digits.
std::string sha16_hex(std::string_view bytes);
// Full SHA-256 as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);
// A random version-4 UUID in its usual text form (lower case).
std::string uuid_v4();
// The first n hex digits of a new random version-4 UUID.
std::string uuid_hex_prefix(size_t n);
// prefix + whole Unix seconds + "_" + 6 hex digits: "snap_1766335118_3fa9c1".
std::string new_id(std::string_view prefix);

std::string base64_encode(std::string_view bytes);
// The same, appended to `out`.
void base64_encode_append(std::string& out, std::string_view bytes);
// Standard alphabet with "=" padding only; anything else is refused.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace state

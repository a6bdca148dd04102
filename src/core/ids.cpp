/*
 * Turns bytes into hex digests and Base64 text, and makes random identifiers, with OpenSSL
 * supplying SHA-256 and the random bytes. The identifiers are layered: new_id takes its tail from
 * uuid_hex_prefix, which takes its digits from uuid_v4. The encoder works from a table of
 * character pairs, while the decoder maps single characters and refuses text that the encoder
 * could not have produced.
 */
#include "core/ids.hpp"

#include "core/clock.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

namespace state {
namespace {

const char* kHex = "0123456789abcdef";

std::string to_hex(const unsigned char* data, size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 0x0F]);
  }
  return out;
}

const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// "=" gives -1 like any other foreign character, which is how base64_decode refuses padding in the
// wrong place.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string sha16_hex(std::string_view bytes) { return sha256_hex(bytes).substr(0, 16); }

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return to_hex(digest, SHA256_DIGEST_LENGTH);
}

std::string uuid_v4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    std::random_device rd;  // OpenSSL's generator failing is near impossible; still never block
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  // The high four bits become the version, 4, and the low four stay random: 0xAB becomes 0x4B. In
  // the next line the top two bits become 10, so that byte's first digit is 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string hex = to_hex(b.data(), b.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

// An n above 32 gives all 32 digits. The 13th digit is the fixed version digit, so it adds no
// randomness.
std::string uuid_hex_prefix(size_t n) {
  std::string u = uuid_v4();
  std::string hex;
  for (char c : u)
    if (c != '-') hex.push_back(c);
  return hex.substr(0, n);
}

// Within one second, identifiers of the same prefix differ only in the six digits, which are 24
// random bits.
std::string new_id(std::string_view prefix) {
  auto secs = static_cast<long long>(std::floor(now_ts_f64()));
  return std::string(prefix) + std::to_string(secs) + "_" + uuid_hex_prefix(6);
}

namespace {

// Two output characters per 12 input bits: half the table look-ups of the plain loop, which
// matters for screenshots of a few MiB.
struct Base64Pairs {
  char pair[4096][2];
  Base64Pairs() {
    for (int i = 0; i < 4096; ++i) {
      // The upper six bits choose the first character and the lower six the second: entry 1 is
      // "AB", entry 4095 is "//".
      pair[i][0] = kB64[i >> 6];
      pair[i][1] = kB64[i & 63];
    }
  }
};
// Filled during static initialization, so static initializers in other files must not count on it
// being ready.
const Base64Pairs kPairs;

}  // namespace

void base64_encode_append(std::string& out, std::string_view bytes) {
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  // Through a small buffer: appending it costs a copy in cache and no zero-filling.
  char buf[4096];
  while (i + 2 < n) {
    char* o = buf;
    // One filling of the buffer takes 1024 groups, which is 3072 input bytes.
    for (; i + 2 < n && o + 4 <= buf + sizeof buf; i += 3, o += 4) {
      // "Man" is 0x4D616E: the upper half 0x4D6 looks up "TW" and the lower half 0x16E looks up
      // "Fu".
      uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
      std::memcpy(o, kPairs.pair[v >> 12], 2);
      std::memcpy(o + 2, kPairs.pair[v & 4095], 2);
    }
    out.append(buf, static_cast<size_t>(o - buf));
  }
  // Zero, one or two bytes remain here. "M" alone becomes "TQ==", and "Ma" becomes "TWE=".
  if (i + 1 == n) {
    uint32_t v = uint32_t(in[i]) << 16;
    char tail[4] = {kB64[(v >> 18) & 63], kB64[(v >> 12) & 63], '=', '='};
    out.append(tail, 4);
  } else if (i + 2 == n) {
    uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
    char tail[4] = {kB64[(v >> 18) & 63], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], '='};
    out.append(tail, 4);
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_encode_append(out, bytes);
  return out;
}

// Our own decoder: OpenSSL's accepts missing padding and embedded white space, and the
// bytes that cross the command channel must be canonical.
std::optional<std::string> base64_decode(std::string_view text) {
  // Empty text passes this test and decodes to an empty string, not to nothing.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding counts only in the last two places of the last group; elsewhere "=" falls through
      // and is refused.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;  // data after padding
      v[k] = b64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    // One "=" leaves two bytes and two leave one. "TQ==" gives "M", while "TR==" is refused below
    // because R is 17, whose low four bits are not zero.
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    // Canonical form: the bits that padding hides must be zero.
    if ((pad == 1 && (v[2] & 0x03)) || (pad == 2 && (v[1] & 0x0F))) return std::nullopt;
  }
  return out;
}

}  // namespace state

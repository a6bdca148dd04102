/*
 * Answers page requests from a table of separately compressed files. A request target is reduced
 * to a plain name, the name is turned into up to four table keys tried in order, and the first
 * entry that decompresses completely becomes the body. The content type is chosen from the
 * requested name first and from the body's leading bytes only when the extension does not settle
 * it. No state is kept between requests, so each one decompresses its entry afresh.
 */
#include "shell/asset_table.hpp"

#include "core/paths.hpp"
#include "core/text.hpp"

#include <brotli/decode.h>

#include <vector>

namespace shell {
namespace {

const EmbeddedAsset* find_entry(AssetTable table, std::string_view key) {
  for (const EmbeddedAsset& e : table)
    if (e.key == key) return &e;
  return nullptr;
}

std::optional<std::string> decompress(const EmbeddedAsset& e) {
  BrotliDecoderState* dec = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!dec) return std::nullopt;
  std::string out;
  size_t avail_in = e.size;
  const uint8_t* next_in = e.data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // With no output space offered, the decoder keeps its output inside and reports that it needs
    // more room, which keeps the outer loop going. Truncated input ends it with a request for more
    // input, and that counts as failure below.
    size_t avail_out = 0;
    r = BrotliDecoderDecompressStream(dec, &avail_in, &next_in, &avail_out, nullptr, nullptr);
    size_t chunk = 0;
    // Takes whatever the decoder holds; it hands out its own buffer, so no guessed size.
    while (const uint8_t* piece = BrotliDecoderTakeOutput(dec, &chunk)) {
      if (chunk == 0) break;
      out.append(reinterpret_cast<const char*>(piece), chunk);
      chunk = 0;
    }
  }
  // Trailing bytes after a complete stream mean the value is not what was stored.
  bool ok = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(dec);
  if (!ok) return std::nullopt;
  return out;
}

// Steps 1-4 of a request: the path without query or fragment, one trailing "/" off,
// decoded; the root is index.html. The content type follows this name.
std::string request_path(std::string_view target) {
  // The query is cut before decoding, so an encoded %3F stays part of the name.
  // "/index.html?x=1#top" gives "index.html", and "/" becomes empty and then index.html.
  std::string_view raw = target.substr(0, target.find_first_of("?#"));
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = state::percent_decode_lossy(raw);
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

// Step 5: "/" followed by the path's components joined with "/".
std::string key_of(std::string_view path) {
  std::string key;
  size_t start = 0;
  // Empty and "." parts are dropped, so "a//./b" gives "/a/b"; ".." is kept as an ordinary name.
  // The bound is inclusive because start may equal the size after a trailing slash, which yields
  // one empty part.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

std::string content_type_for(const std::string& path, std::string_view body) {
  state::fs::path name(path);
  std::string ext = state::ext_lower(name);
  if (ext == ".html" || ext.empty()) return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".json") return "application/json";
  return sniff_content_type(body);
}

}  // namespace

std::string sniff_content_type(std::string_view body) {
  // substr stops at the body's end, so a body shorter than the signature compares unequal.
  auto starts = [&](std::string_view magic) { return body.substr(0, magic.size()) == magic; };
  if (starts("wOF2") || starts("wOFF")) return "application/font-woff";
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("%PDF-")) return "application/pdf";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  // The cut to 64 bytes comes before the trimming, so leading blanks use up part of that window.
  std::string head = state::ascii_lower(state::trim_ascii(body.substr(0, 64)));
  if (state::starts_with(head, "<!doctype html") || state::starts_with(head, "<html")) return "text/html";
  return "application/octet-stream";
}

std::optional<std::string> asset_lookup(AssetTable table, std::string_view key) {
  const EmbeddedAsset* e = find_entry(table, key);
  if (!e) return std::nullopt;
  return decompress(*e);
}

AssetAnswer answer_asset_request(AssetTable table, std::string_view target) {
  std::string path = request_path(target);
  // "/settings" tries /settings, /settings.html, /settings/index.html and then /index.html. A
  // damaged entry is passed over like a missing one.
  const std::string candidates[] = {key_of(path), key_of(path + ".html"), key_of(path + "/index.html"),
                                    "/index.html"};
  for (const std::string& key : candidates) {
    if (auto body = asset_lookup(table, key)) {
      std::string type = content_type_for(path, *body);
      return {200, std::move(type), std::move(*body)};
    }
  }
  return {500, "text/plain", "the page's main file /index.html is missing from the asset table"};
}

}  // namespace shell

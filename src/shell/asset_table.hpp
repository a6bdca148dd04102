// The page's files built into the executable, each compressed with Brotli on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct EmbeddedAsset {
  std::string_view key;  // "/index.html", "/api/katex/fonts/KaTeX_AMS-Regular.woff2"
  const unsigned char* data;
  size_t size;
};

using AssetTable = std::span<const EmbeddedAsset>;

// The table generated from build/dist-web (library ostri_assets); only code built with
// OSTRI_HAVE_ASSETS may call it.
AssetTable embedded_assets();

// The decompressed bytes of one entry; nothing when the key is missing or its value is damaged.
std::optional<std::string> asset_lookup(AssetTable table, std::string_view key);

// An answer to a request of the app's own scheme (or the test host's asset paths).
struct AssetAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
};

// `target` is the address after the origin ("/index.html?x=1#top"). Names that are no file
// give the main page; the type follows the requested name, not the entry found.
AssetAnswer answer_asset_request(AssetTable table, std::string_view target);

// The type sniffed from a body's first bytes, for names the shell does not type by extension.
std::string sniff_content_type(std::string_view body);

}  // namespace shell

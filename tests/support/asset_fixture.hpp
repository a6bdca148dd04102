// A small asset table for tests: each file compressed with Brotli as the build packs them.
#pragma once

#include "shell/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

inline std::string brotli(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Owns the compressed values the table points into; `raw_values` go in as they are.
struct AssetFixture {
  std::map<std::string, std::string> packed;
  std::vector<shell::EmbeddedAsset> entries;
  explicit AssetFixture(const std::vector<std::pair<std::string, std::string>>& files,
                        const std::map<std::string, std::string>& raw_values = {}) {
    for (const auto& [key, text] : files) packed[key] = brotli(text);
    for (const auto& [key, value] : raw_values) packed[key] = value;
    for (const auto& [key, value] : packed)
      entries.push_back({key, reinterpret_cast<const unsigned char*>(value.data()), value.size()});
  }
  shell::AssetTable table() const { return entries; }
};

}  // namespace testing_support

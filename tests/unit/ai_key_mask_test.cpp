// The key mask over a shared reply: masked exactly as a string is, and left in its own
// bytes when it holds no key.
#include "ai/key_mask.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KeyMask, ASharedReplyIsMaskedAsAStringAndKeptWhenItHoldsNoKey) {
  const ai::KeyMask mask({"sk-Test/Key+0123456789"});
  struct Case {
    std::string name, text;
    bool holds_key;
  } cases[] = {
      {"the key as it is", "before sk-Test/Key+0123456789 after", true},
      {"percent-encoded", "url?key=sk-Test%2FKey%2B0123456789", true},
      {"lower-case percent-encoded, at the end", "key=sk-Test%2fKey%2b0123456789", true},
      {"no key", "a reply without it: sk-Test/Key+012345678", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    state::SharedText reply = c.text;
    state::SharedText masked = mask(reply);
    EXPECT_EQ(masked, mask(c.text)) << c.name;
    EXPECT_EQ(masked == c.text, !c.holds_key) << c.name;
    if (!c.holds_key) EXPECT_EQ(masked.view().data(), reply.view().data()) << c.name << ": copied";
  }
}

}  // namespace

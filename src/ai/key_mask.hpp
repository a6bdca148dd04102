// Keeping the web providers' keys out of every text a turn keeps or shows: a provider or a
// proxy may echo a request's headers or address (and so its key) in an error body or even
// in a reply, which would then land in .tavrin/chats, in the job the page polls and in the
// page itself.
#pragma once

#include "ai/settings.hpp"
#include "core/live_text.hpp"

#include <string>
#include <vector>

namespace ai {

// What stands in for a key in a masked text.
inline constexpr std::string_view kMaskedKey = "\u2022\u2022\u2022\u2022";

// Every key of the three providers the settings or the environment hold, each once; keys
// shorter than four bytes are no real key and are left out, so they cannot garble a text.
std::vector<std::string> configured_provider_keys(const AiSettings& settings);

// Replaces each key by kMaskedKey wherever it stands as it is, percent-encoded (as an
// address carries it) or escaped inside a JSON string. Made once for a turn, so the texts it
// streams cost one search per form.
class KeyMask {
 public:
  explicit KeyMask(const std::vector<std::string>& keys);
  std::string operator()(std::string text) const;
  // A text without a key stays as it is, its bytes still shared.
  state::SharedText operator()(state::SharedText text) const;
  bool empty() const { return forms_.empty(); }

 private:
  std::vector<std::string> forms_;  // longest first, so a key that holds another goes whole
};

// KeyMask(keys)(text).
std::string mask_keys(std::string text, const std::vector<std::string>& keys);

}  // namespace ai

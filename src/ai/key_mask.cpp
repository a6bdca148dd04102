/*
 * Collects the provider keys from settings and environment and blanks them out of texts. A KeyMask
 * expands each key at construction into the spellings it can take, drops repeats and sorts them by
 * length. Both call operators then work through that fixed list in order, one replacement pass per
 * spelling.
 */
#include "ai/key_mask.hpp"

#include "core/json.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace ai {
namespace {

constexpr size_t kShortestKey = 4;

void replace_all(std::string& text, const std::string& from) {
  if (from.empty()) return;
  // The search resumes behind the inserted mask. A key made of the mask's own characters would
  // otherwise match its replacement again and the loop would never end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + kMaskedKey.size()))
    text.replace(at, from.size(), kMaskedKey);
}

// RFC 3986's unreserved characters stay; every other byte becomes %XX (upper and lower case
// hex are both in use).
std::string percent_encoded(const std::string& key, bool upper) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : key) {
    if (state::is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High half first: "+" is 0x2B, so c >> 4 gives 2 and c & 15 gives 11, which makes %2B or
      // %2b.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string json_escaped(const std::string& key) {
  // The replace handler keeps a key that is not valid UTF-8 from making dump throw.
  std::string quoted = state::Json(key).dump(-1, ' ', false, state::Json::error_handler_t::replace);
  // Drops the enclosing quotes, since the key may stand in the middle of a longer JSON string.
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::vector<std::string> configured_provider_keys(const AiSettings& settings) {
  std::vector<std::string> keys;
  auto add = [&](std::string key) {
    if (key.size() >= kShortestKey && std::find(keys.begin(), keys.end(), key) == keys.end())
      keys.push_back(std::move(key));
  };
  for (const ProviderKeySlot& slot : kProviderKeySlots) {
    add(effective_provider_key(settings, slot));
    add(env_nonempty(slot.env_var));  // also when the settings' key wins: it is still a secret
  }
  return keys;
}

KeyMask::KeyMask(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (key.size() < kShortestKey) continue;
    // A key of letters and digits yields the same text four times; the check keeps one, which
    // saves three searches per text.
    for (std::string form : {key, percent_encoded(key, true), percent_encoded(key, false), json_escaped(key)})
      if (std::find(forms_.begin(), forms_.end(), form) == forms_.end()) forms_.push_back(std::move(form));
  }
  std::sort(forms_.begin(), forms_.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string KeyMask::operator()(std::string text) const {
  for (const std::string& form : forms_) replace_all(text, form);
  return text;
}

state::SharedText KeyMask::operator()(state::SharedText text) const {
  // Only a hit pays for a copy; the string overload then starts over with all the forms.
  for (const std::string& form : forms_)
    if (text.view().find(form) != std::string_view::npos) return (*this)(text.str());
  return text;
}

std::string mask_keys(std::string text, const std::vector<std::string>& keys) { return KeyMask(keys)(std::move(text)); }

}  // namespace ai

// Unicode case mapping from the system's library.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The full upper-case mapping of UTF-8 text, independent of the locale: a character may
// become several ("ß" gives "SS", "ﬁ" gives "FI"). Text that is not valid UTF-8 comes back
// unchanged.
std::string unicode_upper(std::string_view utf8);

}  // namespace platform

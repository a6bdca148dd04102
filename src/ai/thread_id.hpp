// The conversation thread id rule that keys the job maps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ai {

// Trimmed id when it is 1-80 bytes of ASCII letters, digits, "-" and "_"; else "".
std::string safe_thread_id(std::optional<std::string_view> id);
// safe_thread_id, or "__default__" when that is empty.
std::string thread_key(std::optional<std::string_view> id);

}  // namespace ai

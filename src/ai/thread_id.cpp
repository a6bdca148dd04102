/*
 * Reduces a missing, blank or malformed id to one empty string, which thread_key turns into a
 * single shared map key.
 */
#include "ai/thread_id.hpp"

#include "core/text.hpp"

namespace ai {

std::string safe_thread_id(std::optional<std::string_view> id) {
  if (!id) return "";
  std::string trimmed = state::trim_unicode(*id);
  return state::is_plain_id(trimmed) ? trimmed : "";
}

std::string thread_key(std::optional<std::string_view> id) {
  std::string safe = safe_thread_id(id);
  return safe.empty() ? "__default__" : safe;
}

}  // namespace ai

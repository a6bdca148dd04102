#include "ai/thread_id.hpp"

#include "core/text.hpp"

namespace ai {

std::string safe_thread_id(std::optional<std::string_view> id) {
  if (!id) return "";
  std::string trimmed = state::trim_unicode(*id);
  if (trimmed.empty() || trimmed.size() > 80) return "";
  for (char c : trimmed) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return "";
  }
  return trimmed;
}

std::string thread_key(std::optional<std::string_view> id) {
  std::string safe = safe_thread_id(id);
  return safe.empty() ? "__default__" : safe;
}

}  // namespace ai

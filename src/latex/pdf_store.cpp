/*
 * Pulls record lists out of a stored JSON document and hands back copies, so a caller that changes
 * one must put it back under its key.
 */
#include "latex/pdf_store.hpp"

#include <algorithm>

namespace latex {

using state::Json;

Json records_of(const Json& doc, const std::string& key) {
  const Json* v = state::json_get(doc, key);
  return v && v->is_array() ? *v : Json::array();
}

Json newest_first(Json records) {
  auto created = [](const Json& r) { return state::json_number(r, "createdAt").value_or(0.0); };
  std::stable_sort(records.begin(), records.end(),
                   [&](const Json& a, const Json& b) { return created(a) > created(b); });
  return records;
}

Json find_by_id(const Json& records, std::string_view id) {
  for (const auto& r : records) {
    const Json* rid = state::json_get(r, "id");
    // The type test comes first because get<std::string>() throws on a JSON value that is not a
    // string.
    if (rid && rid->is_string() && rid->get<std::string>() == id) return r;
  }
  return nullptr;
}

}  // namespace latex

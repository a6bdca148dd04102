// The rules that turn save_annotation's arguments into the fields of a record.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace annotations {

using state::Json;

// A JSON integer of at least 1 that fits a signed 64-bit integer.
std::optional<std::int64_t> positive_int(const Json* value);
// The trimmed text of a string argument, "" otherwise.
std::string trimmed_text(const Json& args, std::string_view key);
// The screenshot bytes of a data URL: the canonical Base64 after the first comma.
std::optional<std::string> decode_data_url(std::string_view url);

// A new pending record from the arguments; the screenshot, when one was written, is
// `image_path` (its path key).
Json build_record(const Json& args, const std::string& pdf_key, const std::string& id, double created_at,
                  const std::optional<std::string>& image_path);
// Applies an update's arguments to an existing record.
void update_record(Json& record, const Json& args, double now);

}  // namespace annotations

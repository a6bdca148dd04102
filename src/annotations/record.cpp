/*
 * Turns loosely typed JSON arguments into annotation records: build_record fills in a complete new
 * one, update_record changes a few fields of an existing one. Both go through small readers that
 * answer nothing, null or "" for a value of the wrong type, so a bad field falls back to a default
 * instead of failing the save. No lock is taken and no file is touched here: the caller writes the
 * screenshot first, passes its path in, and stores the record itself.
 */
#include "annotations/record.hpp"

#include "core/ids.hpp"
#include "core/text.hpp"

#include <limits>

namespace annotations {
namespace {

// An integer becomes a double, so 612 is stored as 612.0; the string "612" gives null.
Json number_or_null(const Json& args, std::string_view key) {
  const Json* v = state::json_get(args, key);
  if (v && v->is_number()) return v->get<double>();
  return nullptr;
}

}  // namespace

std::optional<std::int64_t> positive_int(const Json* value) {
  if (!value) return std::nullopt;
  // Tested first because is_number_integer is also true for unsigned values. 9223372036854775808,
  // one past the signed limit, gives nothing here instead of wrapping to a negative number; 5.0 is
  // a float and passes neither test.
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    if (u >= 1 && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
  }
  if (value->is_number_integer()) {
    auto i = value->get<std::int64_t>();
    if (i >= 1) return i;
  }
  return std::nullopt;
}

std::string trimmed_text(const Json& args, std::string_view key) {
  auto s = state::json_string(args, key);
  return s ? state::trim_unicode(*s) : std::string();
}

std::optional<std::string> decode_data_url(std::string_view url) {
  size_t comma = url.find(',');
  // "data:image/png;base64,QUJD" leaves "QUJD", which decodes to "ABC". The part before the comma
  // is not looked at, and text without a comma is decoded whole.
  std::string_view payload = comma == std::string_view::npos ? url : url.substr(comma + 1);
  return state::base64_decode(state::trim_unicode(payload));
}

Json build_record(const Json& args, const std::string& pdf_key, const std::string& id, double created_at,
                  const std::optional<std::string>& image_path) {
  const Json* rects_arg = state::json_get(args, "rects");
  // An empty array counts as no rects, so the default kind below becomes "Region".
  Json rects = (rects_arg && rects_arg->is_array() && !rects_arg->empty()) ? *rects_arg : Json(nullptr);
  const Json* rect_arg = state::json_get(args, "rect");
  std::string kind = trimmed_text(args, "kind");
  if (kind.empty()) kind = rects.is_array() ? "Selection" : "Region";
  // Kept optional so that an absent flag can follow the image: true when a path was passed in,
  // false when not. An explicit value wins either way.
  auto include = state::json_bool(args, "includeScreenshot");
  return Json{
      {"id", id},
      {"path", pdf_key},
      {"page", positive_int(state::json_get(args, "page")).value_or(1)},
      {"comment", trimmed_text(args, "comment")},
      {"quote", state::json_string_or(args, "quote")},
      {"rect", rect_arg ? *rect_arg : Json(nullptr)},
      {"rects", std::move(rects)},
      {"kind", std::move(kind)},
      {"pageWidthPt", number_or_null(args, "pageWidthPt")},
      {"pageHeightPt", number_or_null(args, "pageHeightPt")},
      {"imagePath", image_path ? Json(*image_path) : Json(nullptr)},
      {"includeScreenshot", include.value_or(image_path.has_value())},
      {"sourceFile", trimmed_text(args, "sourceFile")},
      {"sourceLine", positive_int(state::json_get(args, "sourceLine")).value_or(0)},
      {"status", "pending"},
      {"createdAt", created_at},
  };
}

// The comment is overwritten even when the argument is missing, which clears it. Page, rects,
// image path and status stay as they were.
void update_record(Json& record, const Json& args, double now) {
  record["comment"] = trimmed_text(args, "comment");
  if (auto include = state::json_bool(args, "includeScreenshot")) record["includeScreenshot"] = *include;
  std::string source = trimmed_text(args, "sourceFile");
  // File and line change as a pair. A new file without a valid line resets the line to 0, so the
  // old file's line is never left beside it; a blank file keeps both.
  if (!source.empty()) {
    record["sourceFile"] = source;
    record["sourceLine"] = positive_int(state::json_get(args, "sourceLine")).value_or(0);
  }
  record["updatedAt"] = now;
}

}  // namespace annotations

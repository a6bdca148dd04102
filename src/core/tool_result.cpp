/*
 * Builds the JSON envelopes: the mcp_ pair repeats its message as a text block beside the
 * structured data, the bare_ pair carries structured data alone.
 */
#include "core/tool_result.hpp"

namespace state {
namespace {

Json text_content(std::string_view message) {
  return Json::array({Json{{"type", "text"}, {"text", std::string(message)}}});
}

}  // namespace

Json mcp_ok(std::string_view message, Json structured) {
  return Json{{"content", text_content(message)}, {"structuredContent", std::move(structured)}};
}

Json mcp_err(std::string_view message, std::optional<Json> extra) {
  Json structured;
  if (!extra) {
    structured = Json{{"error", std::string(message)}};
  } else if (extra->is_object()) {
    structured = std::move(*extra);
    if (!structured.contains("error")) structured["error"] = std::string(message);
  } else {
    // Anything else, an array or null included, goes out as given, so the message then stands only
    // in the text block.
    structured = std::move(*extra);
  }
  return Json{{"content", text_content(message)}, {"isError", true}, {"structuredContent", std::move(structured)}};
}

Json bare_ok(Json structured) { return Json{{"structuredContent", std::move(structured)}}; }

Json bare_err(std::string_view error, Json extra) {
  if (!extra.is_object()) extra = Json::object();
  // Set last, so the argument replaces an `error` already in extra, where mcp_err would keep it.
  extra["error"] = std::string(error);
  return Json{{"isError", true}, {"structuredContent", std::move(extra)}};
}

}  // namespace state

// The MCP tool-result envelope every tool answers with.
#pragma once

#include "core/json.hpp"

#include <optional>
#include <string_view>

namespace state {

// {content: [{type: "text", text}], structuredContent}
Json mcp_ok(std::string_view message, Json structured);
// {content, isError: true, structuredContent}; an object extra gets `error` unless it has one.
Json mcp_err(std::string_view message, std::optional<Json> extra = std::nullopt);
// {structuredContent}
Json bare_ok(Json structured);
// {isError: true, structuredContent: {error, ...extra}}
Json bare_err(std::string_view error, Json extra = Json::object());

}  // namespace state

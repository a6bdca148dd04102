#include "app/dispatcher.hpp"

#include "core/paths.hpp"
#include "core/tool_result.hpp"

#include <exception>
#include <string>

namespace app {
namespace {

bool is_built(const Handler& h) {
  return std::visit([](auto fn) { return fn != nullptr; }, h);
}

Json call(const Handler& h, const state::SharedState& st, const Json& args) {
  struct Caller {
    const state::SharedState& st;
    const Json& args;
    Json operator()(StateArgsHandler fn) const { return fn(*st, args); }
    Json operator()(ArgsHandler fn) const { return fn(args); }
    Json operator()(StateHandler fn) const { return fn(*st); }
    Json operator()(NothingHandler fn) const { return fn(); }
    Json operator()(SharedStateHandler fn) const { return fn(st, args); }
    Json operator()(InsideHandler fn) const { return fn(st, args); }
  };
  return std::visit(Caller{st, args}, h);
}

}  // namespace

Json dispatch_tool_inner(const state::SharedState& st, std::string_view name, const Json& args) {
  for (const ToolRow& row : tool_table()) {
    if (row.name != name) continue;
    if (!is_built(row.handler)) break;
    // One check for every tool that takes a file or folder: a relative path would act in
    // whatever folder the program was started from.
    if (auto refusal = state::relative_path_refusal(args)) return state::mcp_err(*refusal);
    try {
      return call(row.handler, st, args);
    } catch (const std::exception& e) {
      // A handler must never take the channel down with it; say what broke instead.
      return state::mcp_err(std::string("Internal error in ") + std::string(name) + ": " + e.what());
    } catch (...) {
      return state::mcp_err(std::string("Internal error in ") + std::string(name));
    }
  }
  return state::mcp_err("Unknown or disallowed tool: " + std::string(name));
}

}  // namespace app

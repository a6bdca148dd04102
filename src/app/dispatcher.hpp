// The tool dispatcher: a fixed table of tool names, matched exactly.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

#include <span>
#include <string_view>
#include <variant>

namespace app {

using state::Json;

// What the table hands a handler, one shape per kind of row.
using StateArgsHandler = Json (*)(state::AppState&, const Json& args);
using ArgsHandler = Json (*)(const Json& args);
using StateHandler = Json (*)(state::AppState&);
using NothingHandler = Json (*)();
// Background-job starters own a strong reference that they move into their thread.
using SharedStateHandler = Json (*)(state::SharedState, const Json& args);
// Bodies served inside the dispatcher itself.
using InsideHandler = Json (*)(const state::SharedState&, const Json& args);

using Handler = std::variant<StateArgsHandler, ArgsHandler, StateHandler, NothingHandler, SharedStateHandler,
                             InsideHandler>;

struct ToolRow {
  std::string_view name;
  int subsystem;
  Handler handler;  // a null pointer: the subsystem is not built into this program yet
};

std::span<const ToolRow> tool_table();

// Never throws: an unknown name, or a name whose handler is not built, answers
// "Unknown or disallowed tool: <name>" in the full failure form. A path argument (one of
// state::kPathArgumentKeys) that is not absolute is refused before any handler runs.
Json dispatch_tool_inner(const state::SharedState& state, std::string_view name, const Json& args);

}  // namespace app

// Turns fuzzer bytes into tool and command arguments: for each tool the keys its handler
// really reads, each filled from a typed pool (paths that exist and paths that escape,
// ids earlier answers gave, numbers at the edges, wrong types), so that most inputs get
// past the first argument check and into the tool's body.
#pragma once

#include "core/json.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_support {

using state::Json;

enum class Kind {
  Doc,      // a document or project path the page chose (inside the run folder)
  Folder,   // a folder the page chose (inside the run folder)
  Rel,      // a project-relative path or file name: anything, hostile ones included
  Id,       // an id: earlier answers' ids, and odd ones
  Text,     // free text
  Int,      // a count, page, line or offset
  Num,      // a number that may be fractional
  Bool,
  Ids,      // an array of ids
  Map,      // {relPath: text}
  Assets,   // [{relPath, dataB64}]
  Program,  // an agent command line: only the harmless pool, never fuzzed text
  Url,
  Choice,   // one of the row's choices, or something else
  Any,
};

struct KeySpec {
  std::string_view key;
  Kind kind;
  std::vector<std::string_view> choices = {};
};

struct ToolSpec {
  std::string_view name;
  std::vector<KeySpec> keys;
};

// Every tool of the table with the keys its handler reads.
std::span<const ToolSpec> tool_specs();
// The six commands, in a fixed order.
std::span<const std::string_view> command_names();

class ArgGrammar {
 public:
  // `ids`: the ids earlier answers of this input gave (see collect_ids); pool paths name
  // FuzzEnv's run folder.
  ArgGrammar(FuzzedDataProvider& fdp, const std::vector<std::string>& ids);

  // An argument value for `tool`: mostly an object of its keys, sometimes not an object.
  Json tool_arguments(const ToolSpec& tool);
  // Arguments for one of the six commands.
  Json command_arguments(std::string_view command);
  Json value(Kind kind, const std::vector<std::string_view>& choices = {}, int depth = 0);

  // One agent's scripted run for the fake agent (tests/fakes/fake-agent): the settings that
  // choose it and the scenario lines it plays, whose reply carries text and edit blocks
  // naming any project path, hostile ones included.
  struct AgentTurn {
    std::string program;   // the fake's name on PATH
    std::string provider;  // the settings' provider id
    std::string scenario;
  };
  AgentTurn agent_turn();

 private:
  std::string pick(std::span<const std::string_view> pool);
  std::string fuzzed_text(size_t max);
  std::string text_for(Kind kind);
  std::string raw_text_for(Kind kind);
  Json number(bool integral);
  Json any(int depth);

  FuzzedDataProvider& fdp_;
  const std::vector<std::string>& ids_;
};

// Keeps the ids an answer carries (under "id" or a key ending in "Id"), so that later calls
// in the same input can name them.
void collect_ids(const Json& answer, std::vector<std::string>& ids);

// Arguments parsed from fuzzed JSON text, made safe to run: paths that name a document or
// folder the user chose stay inside the run folder (FuzzEnv::confine), and settings that
// name a program to run name one of the harmless ones. Everything else is left as it came.
Json tame_raw_arguments(const Json& value);

}  // namespace fuzz_support

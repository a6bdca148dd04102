#include "cli_providers/sign_in.hpp"

#include "cli_providers/finders.hpp"
#include "core/tool_result.hpp"

#include <optional>
#include <string>

namespace cli_providers {
namespace {

using state::Json;

struct Kind {
  std::string_view kind;
  const char* path_setting;
  std::optional<std::string> (*find)(std::string_view);
};

const Kind kKinds[] = {
    {"codex_cli", "codexCliPath", &find_codex_binary},
    {"claude_cli", "claudeCliPath", &find_claude_binary},
    {"gemini_cli", "geminiCliPath", &find_gemini_cli_binary},
};

// Exact match: case counts and nothing is trimmed.
const Kind* kind_of(std::string_view kind) {
  for (const Kind& k : kKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

std::optional<std::string> find_agent(const Kind& k, const Json& settings) {
  return k.find(state::json_string_or(settings, k.path_setting));
}

constexpr const char* kNotBuilt = "Signing in to agents is not available in this build yet";

}  // namespace

Json ensure_external_cli_logged_in(std::string_view kind, const Json& settings) {
  const Kind* k = kind_of(kind);
  if (!k) return state::bare_ok(Json{{"found", false}, {"loggedIn", true}, {"launchedLogin", false}});
  bool found = find_agent(*k, settings).has_value();
  Json answer{{"found", found}, {"loggedIn", false}, {"launchedLogin", false}, {"kind", std::string(kind)}};
  if (found) answer["error"] = kNotBuilt;
  return state::bare_ok(std::move(answer));
}

Json launch_external_cli_setup(std::string_view kind, const Json& settings) {
  const Kind* k = kind_of(kind);
  if (!k) return state::bare_ok(Json{{"launched", false}, {"error", "Unknown CLI kind"}});
  bool found = find_agent(*k, settings).has_value();
  return state::bare_ok(Json{{"launched", false}, {"found", found}, {"kind", std::string(kind)}, {"error", kNotBuilt}});
}

}  // namespace cli_providers

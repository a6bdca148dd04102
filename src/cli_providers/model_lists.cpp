/*
 * Gathers the model choices for three command-line agents into one JSON object. The Gemini list is
 * fixed, the Claude list is fixed plus at most one name from the user's settings, and the Codex
 * list comes from its catalogue function, given the Codex home folder and the program path.
 */
#include "cli_providers/model_lists.hpp"

#include "cli_providers/codex_models.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace cli_providers {
namespace {

using state::Json;

Json model(const char* id, const char* label) { return Json{{"id", id}, {"label", label}}; }

Json claude_models() {
  Json list = Json::array({model("opus", "Claude Opus (Latest)"), model("sonnet", "Claude Sonnet (Latest)"),
                           model("opus[1m]", "Claude Opus (1M Long Context)"),
                           model("sonnet[1m]", "Claude Sonnet (1M Long Context)"), model("haiku", "Claude Haiku (Fast)")});
  // The model of Claude Code's own settings, when it is not one of the fixed ones.
  auto settings = state::load_json_value(state::home_dir() / ".claude" / "settings.json");
  if (!settings) return list;
  auto configured = state::json_string(*settings, "model");
  if (!configured) return list;
  std::string name = state::trim_unicode(*configured);
  if (name.empty()) return list;
  // The match is exact and on the id: "opus" adds nothing, while "Opus" goes in front as a sixth
  // entry labelled "Opus (Configured)".
  for (const Json& entry : list)
    if (entry["id"] == name) return list;
  list.insert(list.begin(), Json{{"id", name}, {"label", name + " (Configured)"}});
  return list;
}

}  // namespace

Json scan_external_cli_models(const std::string& codex_path) {
  return Json{{"claudeModels", claude_models()},
              {"codexModels", codex_model_catalog(codex_home_dir(), codex_path)},
              {"geminiModels", Json::array({model("gemini-2.5-pro", "Gemini 2.5 Pro"),
                                            model("gemini-2.5-flash", "Gemini 2.5 Flash")})}};
}

}  // namespace cli_providers

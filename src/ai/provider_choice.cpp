/*
 * Turns the settings into one engine that can run. pick_provider first works out, for each engine
 * row, the value that engine needs, then takes the engine asked for or the first row that has its
 * value. The ProviderCred it returns holds just the kind and that value; its methods look up the
 * row again by kind and read the model from the settings they are given.
 */
#include "ai/provider_choice.hpp"

#include "core/text.hpp"
#include "platform/program_lookup.hpp"

#include <array>

namespace ai {
namespace {

using state::Json;

std::string text_setting(const AiSettings& s, const char* key) {
  const Json* v = state::json_get(s, key);
  return v && v->is_string() ? v->get<std::string>() : "";
}

// The setting trimmed when it is text, else "".
std::string trimmed_setting(const AiSettings& s, const char* key) { return state::trim_unicode(text_setting(s, key)); }

// What the engine carries when it can run: the agent's executable, the template, the key.
std::optional<std::string> prerequisite(const EngineRow& row, const AiSettings& settings) {
  // A row without an agent and without a command setting must have `web` set, since the last case
  // uses it unchecked.
  if (row.agent) return row.agent->find(text_setting(settings, row.agent->path_setting));
  if (row.command_setting) {
    std::string tpl = trimmed_setting(settings, row.command_setting);
    // A blank template counts as not set up, so "auto" passes over this engine.
    return tpl.empty() ? std::nullopt : std::optional<std::string>(tpl);
  }
  std::string key = effective_provider_key(settings, row.web->key);
  return key.empty() ? std::nullopt : std::optional<std::string>(key);
}

constexpr const char* kNothingConfigured =
    "尚未配置可用的 AI 引擎。可登录任意 CLI（Antigravity / Claude / Codex / Gemini / Custom CLI）或填入 API Key。";

}  // namespace

std::string ProviderCred::provider() const { return engine_row(kind).id; }

bool ProviderCred::is_http() const { return engine_row(kind).web != nullptr; }

std::string ProviderCred::display_label(const AiSettings& settings) const {
  const EngineRow& r = engine_row(kind);
  std::string label = r.label;
  if (r.label_names_model) {
    // Only a model set by the user is shown here; usage_meta also fills in an implied or fallback
    // one.
    std::string model = trimmed_setting(settings, r.model_setting);
    if (!model.empty()) label += " \u00b7 " + model;
  }
  return label;
}

UsageMeta ProviderCred::usage_meta(const AiSettings& settings) const {
  const EngineRow& r = engine_row(kind);
  std::string model = trimmed_setting(settings, r.model_setting);
  // The order is the setting, then what implicit_model finds, then the fallback; each step runs
  // only while the model is still empty.
  if (model.empty() && r.implicit_model) model = r.implicit_model().value_or("");
  if (model.empty()) model = fallback_model(r);
  return UsageMeta{r.id, r.usage_label, model};
}

state::Result<ProviderCred> pick_provider(const AiSettings& settings) {
  using R = state::Result<ProviderCred>;
  const Json* p = state::json_get(settings, "provider");
  std::string requested = p && p->is_string() ? p->get<std::string>() : "auto";

  // Every finder runs, whatever is requested; together they look at each folder once.
  platform::LookupRound round;
  // Indexed by the kind's number and not by row position, so each row's kind must be below
  // kEngineCount.
  std::array<std::optional<std::string>, kEngineCount> available;
  for (const EngineRow& row : engine_rows()) available[static_cast<size_t>(row.kind)] = prerequisite(row, settings);

  // A known engine that lacks its value ends here with its own setup text, even if others could
  // run.
  if (const EngineRow* named = find_engine(requested)) {
    const auto& value = available[static_cast<size_t>(named->kind)];
    if (!value) return R::fail(named->setup_text);
    return R::ok(ProviderCred{named->kind, *value});
  }
  // The row order is the order of preference for "auto"; moving a row changes which engine is
  // picked.
  for (const EngineRow& row : engine_rows())
    if (const auto& value = available[static_cast<size_t>(row.kind)]) return R::ok(ProviderCred{row.kind, *value});
  return R::fail(kNothingConfigured);
}

}  // namespace ai

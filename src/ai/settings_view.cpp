/*
 * Builds the JSON that the settings page reads from the stored settings, which are loaded with
 * their real keys. The view starts empty and takes members by name, so a key enters it only as a
 * flag and a mask. One pass over the engine rows fills in models, agent paths and web providers; a
 * second adds the agents' model lists and needs the paths that the first wrote. The handlers
 * either add the last job to this view or pass freshly loaded settings to the sign-in module.
 */
#include "ai/settings_view.hpp"

#include "ai/job_status.hpp"
#include "ai/settings.hpp"
#include "cli_providers/model_lists.hpp"
#include "cli_providers/sign_in.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"

namespace ai {
namespace {

using state::Json;

// A value that is missing and one that is not text both read as "", so callers test for emptiness
// alone.
std::string text_or_empty(const AiSettings& s, const char* key) {
  const Json* v = state::json_get(s, key);
  return v && v->is_string() ? v->get<std::string>() : "";
}

std::string kind_arg(const Json& args) { return state::json_string_or(args, "kind"); }

}  // namespace

std::string mask_key(std::string_view key) {
  std::string trimmed = state::trim_unicode(key);
  if (trimmed.empty()) return "";
  size_t chars = state::utf8_length(trimmed);
  // Up to 8 characters, a four-character tail would give away half the key or more. Past this line
  // `chars - 4` is at least 5, so the unsigned subtraction cannot wrap.
  if (chars <= 8) return std::string(kMaskPrefix);
  // The last four characters: skip all but them from the front.
  std::string_view rest(trimmed);
  // For an 11-character ASCII key ending in "1234", 7 are skipped and the mask is followed by
  // "1234".
  size_t skip = state::utf8_prefix(rest, chars - 4).size();
  return std::string(kMaskPrefix) + std::string(rest.substr(skip));
}

namespace {

// The settings dialog's description of one web provider: its option and key field, the
// settings of its key, model and base address with their defaults, and what the keyring
// holds for it (whether a key is stored, and its mask).
Json web_provider_entry(const EngineRow& row, const std::string& key) {
  // `web` is dereferenced unchecked: call this only for a row that has one, as the loop below
  // does.
  const WebProvider& web = *row.web;
  Json entry{{"id", row.id},
             {"label", web.option_label},
             {"keyLabel", web.key_label},
             {"keyPlaceholder", web.key_placeholder},
             {"keySetting", web.key.key},
             {"clearFlag", web.key.clear_flag},
             {"hasKey", !key.empty()},
             {"keyMasked", mask_key(key)},
             {"modelSetting", row.model_setting},
             {"defaultModel", row.default_model}};
  // A provider without a base address setting gets neither member, so the page must test for them.
  if (web.base_setting) {
    entry["baseUrlSetting"] = web.base_setting;
    entry["defaultBaseUrl"] = web.base_address;
  }
  return entry;
}

}  // namespace

// A new setting stays invisible to the page until it is copied here by name. Keep it that way:
// copying `s` whole would send the keys along.
Json get_public_ai_config(const std::filesystem::path& data_dir) {
  AiSettings s = load_ai_config(data_dir);
  Json view = Json::object();
  const AiSettings defaults = default_ai_settings();
  auto copy = [&](const char* key) { view[key] = s.contains(key) ? s[key] : defaults[key]; };
  for (const char* key : {"provider", "applyMode", "smartContext", "contextRadiusLines", "agyEffort", "agyAgentMode"})
    copy(key);
  view["extraDirs"] = s.contains("extraDirs") ? s["extraDirs"] : Json::array();

  Json web_providers = Json::array();
  for (const EngineRow& row : engine_rows()) {
    copy(row.model_setting);
    if (row.command_setting) copy(row.command_setting);
    if (const AgentCommandLine* agent = row.agent) {
      // The agents are looked for in kind order, as the engine choice does.
      std::string prefix = agent->view_prefix;
      std::string configured = text_or_empty(s, agent->path_setting);
      auto found = agent->find(configured);
      // The path goes out as configured, beside the one actually found, so the page can tell a
      // stale setting from a working one.
      view[agent->path_setting] = configured;
      view[prefix + "Found"] = found.has_value();
      view[prefix + "ResolvedPath"] = found.value_or("");
    }
    if (const WebProvider* web = row.web) {
      if (web->base_setting) copy(web->base_setting);
      std::string key = text_or_empty(s, web->key.key);
      // This flag covers the settings and keyring only. A key present just in the environment
      // gives false here and true in `env_key_member`.
      view[web->has_key_member] = !key.empty();
      view[web->masked_member] = mask_key(key);
      view[web->env_key_member] = !env_nonempty(web->key.env_var).empty();
      web_providers.push_back(web_provider_entry(row, key));
    }
  }
  view["webProviders"] = std::move(web_providers);

  // Must follow the loop above, which writes this member as text, "" when the agent was not found.
  // Read earlier, it would be null and the conversion would throw.
  Json models = cli_providers::scan_external_cli_models(view["codexCliResolvedPath"].get<std::string>());
  for (const EngineRow& row : engine_rows()) {
    if (!row.agent || !row.agent->scanned_models) continue;
    const Json* list = state::json_get(models, row.agent->scanned_models);
    // A missing or malformed list becomes an empty array, so the page can iterate over it without
    // a check.
    view[std::string(row.agent->view_prefix) + "Models"] = list && list->is_array() ? *list : Json::array();
  }
  return view;
}

Json last_ai_job(state::AppState& st) {
  Json job = job_status_value(st, std::nullopt);
  if (!job.is_object()) return Json::object();
  Json out = Json::object();
  // Members that the job lacks are left out rather than set to null.
  for (const char* key : {"status", "summaryShort", "error"})
    if (const Json* v = state::json_get(job, key)) out[key] = *v;
  return out;
}

Json handle_get_ai_settings(state::AppState& st) {
  Json view = get_public_ai_config(st.data_dir);
  view["job"] = last_ai_job(st);
  return state::bare_ok(std::move(view));
}

Json handle_ensure_cli_logged_in(state::AppState& st, const Json& args) {
  return cli_providers::ensure_external_cli_logged_in(kind_arg(args), load_ai_config(st.data_dir));
}

Json handle_launch_external_cli_login(state::AppState& st, const Json& args) {
  return cli_providers::launch_external_cli_setup(kind_arg(args), load_ai_config(st.data_dir));
}

}  // namespace ai

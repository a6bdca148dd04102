#include "ai/settings_view.hpp"

#include "ai/agy_binary.hpp"
#include "ai/job_status.hpp"
#include "ai/settings.hpp"
#include "cli_providers/finders.hpp"
#include "cli_providers/model_lists.hpp"
#include "cli_providers/sign_in.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"

namespace ai {
namespace {

using state::Json;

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
  if (chars <= 8) return std::string(kMaskPrefix);
  // The last four characters: skip all but them from the front.
  std::string_view rest(trimmed);
  size_t skip = state::utf8_prefix(rest, chars - 4).size();
  return std::string(kMaskPrefix) + std::string(rest.substr(skip));
}

Json get_public_ai_config(const std::filesystem::path& data_dir) {
  AiSettings s = load_ai_config(data_dir);
  Json view = Json::object();
  const AiSettings defaults = default_ai_settings();
  for (const char* key : {"provider", "applyMode", "smartContext", "contextRadiusLines", "agyEffort", "agyModel",
                          "agyAgentMode", "claudeCliModel", "codexCliModel", "geminiCliModel", "customCliCmd",
                          "customCliModel", "geminiModel", "openaiBaseUrl", "openaiModel", "anthropicModel"})
    view[key] = s.contains(key) ? s[key] : defaults[key];
  view["extraDirs"] = s.contains("extraDirs") ? s["extraDirs"] : Json::array();

  struct Agent {
    const char* prefix;  // agy, claudeCli, codexCli, geminiCli
    std::optional<std::string> (*find)(std::string_view);
  };
  const Agent agents[] = {{"agy", &find_agy_binary},
                          {"claudeCli", &cli_providers::find_claude_binary},
                          {"codexCli", &cli_providers::find_codex_binary},
                          {"geminiCli", &cli_providers::find_gemini_cli_binary}};
  for (const Agent& a : agents) {
    std::string prefix = a.prefix;
    std::string configured = text_or_empty(s, (prefix + "Path").c_str());
    auto found = a.find(configured);
    view[prefix + "Path"] = configured;
    view[prefix + "Found"] = found.has_value();
    view[prefix + "ResolvedPath"] = found.value_or("");
  }

  Json models = cli_providers::scan_external_cli_models(view["codexCliResolvedPath"].get<std::string>());
  auto list = [&](const char* key) {
    const Json* v = state::json_get(models, key);
    return v && v->is_array() ? *v : Json::array();
  };
  view["claudeCliModels"] = list("claudeModels");
  view["codexCliModels"] = list("codexModels");
  view["geminiCliModels"] = list("geminiModels");

  struct KeyView {
    const char* has;
    const char* masked;
    const char* env;
  };
  const KeyView key_views[] = {{"hasGeminiKey", "geminiKeyMasked", "envGeminiKey"},
                               {"hasOpenaiKey", "openaiKeyMasked", "envOpenaiKey"},
                               {"hasAnthropicKey", "anthropicKeyMasked", "envAnthropicKey"}};
  for (size_t i = 0; i < kProviderKeySlots.size(); ++i) {
    std::string key = text_or_empty(s, kProviderKeySlots[i].key);
    view[key_views[i].has] = !key.empty();
    view[key_views[i].masked] = mask_key(key);
    view[key_views[i].env] = !env_nonempty(kProviderKeySlots[i].env_var).empty();
  }
  return view;
}

Json last_ai_job(state::AppState& st) {
  Json job = job_status_value(st, std::nullopt);
  if (!job.is_object()) return Json::object();
  Json out = Json::object();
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

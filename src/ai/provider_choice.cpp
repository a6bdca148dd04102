#include "ai/provider_choice.hpp"

#include "ai/agy_binary.hpp"
#include "cli_providers/codex_models.hpp"
#include "cli_providers/finders.hpp"
#include "core/text.hpp"

namespace ai {
namespace {

using state::Json;
using Kind = ProviderCred::Kind;

struct KindRow {
  Kind kind;
  const char* provider;
  const char* label;
  const char* usage_label;
  const char* model_setting;
  const char* fallback_model;
  bool labelled_with_model;
};

const KindRow kRows[] = {
    {Kind::Agy, "agy", "agy", "Antigravity CLI", "agyModel", "default", true},
    {Kind::ClaudeCli, "claude_cli", "claude-cli", "Claude CLI", "claudeCliModel", "default", true},
    {Kind::CodexCli, "codex_cli", "codex-cli", "Codex CLI", "codexCliModel", "default", true},
    {Kind::GeminiCli, "gemini_cli", "gemini-cli", "Gemini CLI", "geminiCliModel", "default", true},
    {Kind::CustomCli, "custom_cli", "custom-cli", "Custom CLI", "customCliModel", "custom", true},
    {Kind::GeminiApi, "gemini", "gemini", "Gemini API", "geminiModel", "gemini-2.5-pro", false},
    {Kind::OpenAiApi, "openai", "openai", "OpenAI API", "openaiModel", "gpt-4o", false},
    {Kind::AnthropicApi, "anthropic", "anthropic", "Anthropic API", "anthropicModel", "claude-sonnet-4-20250514", false},
};

const KindRow& row(Kind k) { return kRows[static_cast<size_t>(k)]; }

std::string text_setting(const AiSettings& s, const char* key) {
  const Json* v = state::json_get(s, key);
  return v && v->is_string() ? v->get<std::string>() : "";
}

// The setting trimmed when it is text, else "".
std::string trimmed_setting(const AiSettings& s, const char* key) { return state::trim_unicode(text_setting(s, key)); }

const char* const kSetupMessages[] = {
    "Antigravity CLI (agy) 未安装。请点击“安装 / 登录 agy”或切换其他 CLI / API。",
    "未找到 Claude Code CLI (claude)。请点击设置中的“安装 / 登录 Claude CLI”或填写 claude 可执行文件路径。",
    "未找到 OpenAI Codex CLI (codex)。请点击设置中的“安装 / 登录 Codex CLI”或填写 codex 可执行文件路径。",
    "未找到 Google Gemini CLI (gemini)。请点击设置中的“安装 / 登录 Gemini CLI”或填写 gemini 可执行文件路径。",
    "请在 AI Settings 中填写 Custom CLI 命令模板（如 `aider --yes --message-file {prompt_file}`）。",
    "Please enter your Google Gemini API Key in AI Settings.",
    "Please enter your OpenAI / Compatible API Key in AI Settings.",
    "Please enter your Anthropic API Key in AI Settings.",
};
constexpr const char* kNothingConfigured =
    "尚未配置可用的 AI 引擎。可登录任意 CLI（Antigravity / Claude / Codex / Gemini / Custom CLI）或填入 API Key。";

}  // namespace

std::string ProviderCred::provider() const { return row(kind).provider; }

std::string ProviderCred::display_label(const AiSettings& settings) const {
  const KindRow& r = row(kind);
  std::string label = r.label;
  if (r.labelled_with_model) {
    std::string model = trimmed_setting(settings, r.model_setting);
    if (!model.empty()) label += " \u00b7 " + model;
  }
  return label;
}

UsageMeta ProviderCred::usage_meta(const AiSettings& settings) const {
  const KindRow& r = row(kind);
  std::string model = trimmed_setting(settings, r.model_setting);
  if (model.empty() && kind == Kind::CodexCli)
    model = cli_providers::resolve_codex_effective_model("", cli_providers::codex_home_dir()).value_or("");
  if (model.empty()) model = r.fallback_model;
  return UsageMeta{r.provider, r.usage_label, model};
}

state::Result<ProviderCred> pick_provider(const AiSettings& settings) {
  using R = state::Result<ProviderCred>;
  const Json* p = state::json_get(settings, "provider");
  std::string requested = p && p->is_string() ? p->get<std::string>() : "auto";

  // Every finder runs, whatever is requested.
  std::optional<std::string> available[8];
  available[0] = find_agy_binary(text_setting(settings, "agyPath"));
  available[1] = cli_providers::find_claude_binary(text_setting(settings, "claudeCliPath"));
  available[2] = cli_providers::find_codex_binary(text_setting(settings, "codexCliPath"));
  available[3] = cli_providers::find_gemini_cli_binary(text_setting(settings, "geminiCliPath"));
  if (std::string tpl = trimmed_setting(settings, "customCliCmd"); !tpl.empty()) available[4] = tpl;
  for (size_t i = 0; i < kProviderKeySlots.size(); ++i)
    if (std::string key = effective_provider_key(settings, kProviderKeySlots[i]); !key.empty()) available[5 + i] = key;

  for (size_t i = 0; i < 8; ++i) {
    if (requested != kRows[i].provider) continue;
    if (!available[i]) return R::fail(kSetupMessages[i]);
    return R::ok(ProviderCred{kRows[i].kind, *available[i]});
  }
  for (size_t i = 0; i < 8; ++i)
    if (available[i]) return R::ok(ProviderCred{kRows[i].kind, *available[i]});
  return R::fail(kNothingConfigured);
}

}  // namespace ai

#include "ai/engines.hpp"

#include "cli_providers/agy_binary.hpp"
#include "ai/http_ai_wire.hpp"
#include "cli_providers/codex_models.hpp"
#include "cli_providers/finders.hpp"

#include <algorithm>
#include <array>

namespace ai {
namespace {

using Kind = EngineKind;

std::optional<std::string> codex_implicit_model() {
  return cli_providers::resolve_codex_effective_model("", cli_providers::codex_home_dir());
}

constexpr AgentCommandLine kAgy{"agyPath", "agy", &cli_providers::find_agy_binary, nullptr};
constexpr AgentCommandLine kClaudeCli{"claudeCliPath", "claudeCli", &cli_providers::find_claude_binary, "claudeModels"};
constexpr AgentCommandLine kCodexCli{"codexCliPath", "codexCli", &cli_providers::find_codex_binary, "codexModels"};
constexpr AgentCommandLine kGeminiCli{"geminiCliPath", "geminiCli", &cli_providers::find_gemini_cli_binary,
                                      "geminiModels"};

constexpr WebProvider kGeminiApi{
    .key = {"geminiApiKey", "clearGeminiApiKey", "GEMINI_API_KEY", "Gemini API key"},
    .has_key_member = "hasGeminiKey",
    .masked_member = "geminiKeyMasked",
    .env_key_member = "envGeminiKey",
    .base_setting = nullptr,
    .base_address = "https://generativelanguage.googleapis.com",
    .base_seam = "TAVRIN_GEMINI_BASE_URL",
    .service = "Gemini API",
    .assistant_role = "model",
    .sends_failed_turns = false,
    .option_label = "Google Gemini API Key",
    .key_label = "Gemini Key",
    .key_placeholder = "AIza... (saved locally)",
    .address = &wire::gemini::address,
    .body = &wire::gemini::body,
    .reply = &wire::gemini::reply,
    .usage = &wire::gemini::usage,
};
constexpr WebProvider kOpenAiApi{
    .key = {"openaiApiKey", "clearOpenaiApiKey", "OPENAI_API_KEY", "OpenAI-compatible API key"},
    .has_key_member = "hasOpenaiKey",
    .masked_member = "openaiKeyMasked",
    .env_key_member = "envOpenaiKey",
    .base_setting = "openaiBaseUrl",
    .base_address = "https://api.openai.com/v1",
    .base_seam = nullptr,
    .service = "OpenAI-compatible API",
    .assistant_role = "assistant",
    .sends_failed_turns = true,
    .option_label = "OpenAI / DeepSeek / Ollama Compatible API",
    .key_label = "API Key",
    .key_placeholder = "sk-... (saved locally)",
    .address = &wire::openai::address,
    .body = &wire::openai::body,
    .reply = &wire::openai::reply,
    .usage = &wire::openai::usage,
};
constexpr WebProvider kAnthropicApi{
    .key = {"anthropicApiKey", "clearAnthropicApiKey", "ANTHROPIC_API_KEY", "Anthropic API key"},
    .has_key_member = "hasAnthropicKey",
    .masked_member = "anthropicKeyMasked",
    .env_key_member = "envAnthropicKey",
    .base_setting = nullptr,
    .base_address = "https://api.anthropic.com",
    .base_seam = "TAVRIN_ANTHROPIC_BASE_URL",
    .service = "Anthropic API",
    .assistant_role = "assistant",
    .sends_failed_turns = true,
    .option_label = "Anthropic Claude API Key",
    .key_label = "Claude Key",
    .key_placeholder = "sk-ant-... (saved locally)",
    .address = &wire::anthropic::address,
    .body = &wire::anthropic::body,
    .reply = &wire::anthropic::reply,
    .usage = &wire::anthropic::usage,
};

constexpr std::array<EngineRow, kEngineCount> kRows = {{
    {.kind = Kind::Agy,
     .id = "agy",
     .label = "agy",
     .label_names_model = true,
     .usage_label = "Antigravity CLI",
     .model_setting = "agyModel",
     .default_model = "",
     .unnamed_model = "default",
     .implicit_model = nullptr,
     .setup_text = "Antigravity CLI (agy) 未安装。请点击“安装 / 登录 agy”或切换其他 CLI / API。",
     .agent = &kAgy,
     .command_setting = nullptr,
     .web = nullptr},
    {.kind = Kind::ClaudeCli,
     .id = "claude_cli",
     .label = "claude-cli",
     .label_names_model = true,
     .usage_label = "Claude CLI",
     .model_setting = "claudeCliModel",
     .default_model = "",
     .unnamed_model = "default",
     .implicit_model = nullptr,
     .setup_text = "未找到 Claude Code CLI (claude)。请点击设置中的“安装 / 登录 Claude CLI”或填写 claude 可执行文件路径。",
     .agent = &kClaudeCli,
     .command_setting = nullptr,
     .web = nullptr},
    {.kind = Kind::CodexCli,
     .id = "codex_cli",
     .label = "codex-cli",
     .label_names_model = true,
     .usage_label = "Codex CLI",
     .model_setting = "codexCliModel",
     .default_model = "",
     .unnamed_model = "default",
     .implicit_model = &codex_implicit_model,
     .setup_text = "未找到 OpenAI Codex CLI (codex)。请点击设置中的“安装 / 登录 Codex CLI”或填写 codex 可执行文件路径。",
     .agent = &kCodexCli,
     .command_setting = nullptr,
     .web = nullptr},
    {.kind = Kind::GeminiCli,
     .id = "gemini_cli",
     .label = "gemini-cli",
     .label_names_model = true,
     .usage_label = "Gemini CLI",
     .model_setting = "geminiCliModel",
     .default_model = "",
     .unnamed_model = "default",
     .implicit_model = nullptr,
     .setup_text =
         "未找到 Google Gemini CLI (gemini)。请点击设置中的“安装 / 登录 Gemini CLI”或填写 gemini 可执行文件路径。",
     .agent = &kGeminiCli,
     .command_setting = nullptr,
     .web = nullptr},
    {.kind = Kind::CustomCli,
     .id = "custom_cli",
     .label = "custom-cli",
     .label_names_model = true,
     .usage_label = "Custom CLI",
     .model_setting = "customCliModel",
     .default_model = "",
     .unnamed_model = "custom",
     .implicit_model = nullptr,
     .setup_text = "请在 AI Settings 中填写 Custom CLI 命令模板（如 `aider --yes --message-file {prompt_file}`）。",
     .agent = nullptr,
     .command_setting = "customCliCmd",
     .web = nullptr},
    {.kind = Kind::GeminiApi,
     .id = "gemini",
     .label = "gemini",
     .label_names_model = false,
     .usage_label = "Gemini API",
     .model_setting = "geminiModel",
     .default_model = "gemini-2.5-pro",
     .unnamed_model = "",
     .implicit_model = nullptr,
     .setup_text = "Please enter your Google Gemini API Key in AI Settings.",
     .agent = nullptr,
     .command_setting = nullptr,
     .web = &kGeminiApi},
    {.kind = Kind::OpenAiApi,
     .id = "openai",
     .label = "openai",
     .label_names_model = false,
     .usage_label = "OpenAI API",
     .model_setting = "openaiModel",
     .default_model = "gpt-4o",
     .unnamed_model = "",
     .implicit_model = nullptr,
     .setup_text = "Please enter your OpenAI / Compatible API Key in AI Settings.",
     .agent = nullptr,
     .command_setting = nullptr,
     .web = &kOpenAiApi},
    {.kind = Kind::AnthropicApi,
     .id = "anthropic",
     .label = "anthropic",
     .label_names_model = false,
     .usage_label = "Anthropic API",
     .model_setting = "anthropicModel",
     .default_model = "claude-sonnet-4-20250514",
     .unnamed_model = "",
     .implicit_model = nullptr,
     .setup_text = "Please enter your Anthropic API Key in AI Settings.",
     .agent = nullptr,
     .command_setting = nullptr,
     .web = &kAnthropicApi},
}};

constexpr bool text(const char* s) { return s != nullptr && *s != '\0'; }

// Each row in its kind's place, with what it needs to run: exactly one of an agent, a
// template or a web provider; a model counted for usage; a web provider's address. (A
// function's address is no constant where the code is position-independent, so the
// function members are left to the tests, which call every one.)
constexpr bool rows_are_whole() {
  for (size_t i = 0; i < kRows.size(); ++i) {
    const EngineRow& r = kRows[i];
    if (static_cast<size_t>(r.kind) != i || !text(r.id) || !text(r.label) || !text(r.usage_label) ||
        !text(r.model_setting) || r.default_model == nullptr || r.unnamed_model == nullptr || !text(r.setup_text))
      return false;
    if ((r.agent != nullptr) + (r.command_setting != nullptr) + (r.web != nullptr) != 1) return false;
    if (!text(r.default_model) && !text(r.unnamed_model)) return false;
    if (r.agent && (!text(r.agent->path_setting) || !text(r.agent->view_prefix))) return false;
    if (const WebProvider* w = r.web) {
      if (!text(w->key.key) || !text(w->key.clear_flag) || !text(w->key.env_var) || !text(w->key.title) ||
          !text(w->has_key_member) || !text(w->masked_member) || !text(w->env_key_member) || !text(w->base_address) ||
          !text(w->service) || !text(w->assistant_role) || !text(w->option_label) || !text(w->key_label))
        return false;
      if (w->base_setting != nullptr && w->base_seam != nullptr) return false;
    }
  }
  return true;
}
static_assert(rows_are_whole(), "every engine kind has its row, in kind order, with what it needs");

// The web providers come last: "auto" prefers every agent and the template to a key.
constexpr bool web_rows_last() {
  bool web = false;
  for (const EngineRow& r : kRows) {
    if (web && !r.web) return false;
    web = web || r.web;
  }
  return true;
}
static_assert(web_rows_last());

constexpr size_t kWebCount = static_cast<size_t>(std::count_if(kRows.begin(), kRows.end(), [](const EngineRow& r) {
  return r.web != nullptr;
}));
constexpr std::array<ProviderKeySlot, kWebCount> kKeySlots = [] {
  std::array<ProviderKeySlot, kWebCount> out{};
  size_t i = 0;
  for (const EngineRow& r : kRows)
    if (r.web) out[i++] = r.web->key;
  return out;
}();

}  // namespace

const std::span<const ProviderKeySlot> kProviderKeySlots{kKeySlots};

std::span<const EngineRow> engine_rows() { return kRows; }

const EngineRow& engine_row(EngineKind kind) { return kRows.at(static_cast<size_t>(kind)); }

const EngineRow* find_engine(std::string_view id) {
  for (const EngineRow& r : kRows)
    if (id == r.id) return &r;
  return nullptr;
}

std::string_view fallback_model(const EngineRow& row) { return *row.default_model ? row.default_model : row.unnamed_model; }

}  // namespace ai

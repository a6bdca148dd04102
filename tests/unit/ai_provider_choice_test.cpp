// Engine choice with fake agent executables on a PATH of their own and the environment keys.
#include "ai/provider_choice.hpp"
#include "core/paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
using ai::ProviderCred;
using Kind = ProviderCred::Kind;

namespace {

// The tests compare these texts whole, so a change of wording, quotes or punctuation in the engine
// choice has to be made here too.
const char* const kNoAgy = "Antigravity CLI (agy) 未安装。请点击“安装 / 登录 agy”或切换其他 CLI / API。";
const char* const kNoClaude =
    "未找到 Claude Code CLI (claude)。请点击设置中的“安装 / 登录 Claude CLI”或填写 claude 可执行文件路径。";
const char* const kNoCodex =
    "未找到 OpenAI Codex CLI (codex)。请点击设置中的“安装 / 登录 Codex CLI”或填写 codex 可执行文件路径。";
const char* const kNoGeminiCli =
    "未找到 Google Gemini CLI (gemini)。请点击设置中的“安装 / 登录 Gemini CLI”或填写 gemini 可执行文件路径。";
const char* const kNoTemplate =
    "请在 AI Settings 中填写 Custom CLI 命令模板（如 `aider --yes --message-file {prompt_file}`）。";
const char* const kNoGeminiKey = "Please enter your Google Gemini API Key in AI Settings.";
const char* const kNoOpenaiKey = "Please enter your OpenAI / Compatible API Key in AI Settings.";
const char* const kNoAnthropicKey = "Please enter your Anthropic API Key in AI Settings.";
const char* const kNothing =
    "尚未配置可用的 AI 引擎。可登录任意 CLI（Antigravity / Claude / Codex / Gemini / Custom CLI）或填入 API Key。";

// Gives each test a machine with no agents and no keys, so that an engine can be picked only
// because the test put it there.
class EngineChoice : public ::testing::Test {
 protected:
  // The order of these three members matters: `bin` is built from `tmp`, and `env` reads both.
  // Members are initialised in the order they are declared, whatever the order of use.
  TempDir tmp;
  fs::path bin = tmp / "bin";
  // PATH holds nothing but `bin`, and HOME lies inside the temporary directory. The real values
  // would let agents, Codex files or API keys of the machine running the tests decide the outcome.
  ScopedEnv env{{{"HOME", (tmp / "home").string()},
                 {"USERPROFILE", std::nullopt},
                 {"HOMEDRIVE", std::nullopt},
                 {"NPM_CONFIG_PREFIX", std::nullopt},
                 {"PATH", bin.string()},
                 {"GEMINI_API_KEY", std::nullopt},
                 {"OPENAI_API_KEY", std::nullopt},
                 {"ANTHROPIC_API_KEY", std::nullopt}}};

  void SetUp() override { fs::create_directories(bin); }
  // Returns the path in its `path_key` form, the form in which a picked CLI's value is compared.
  std::string agent(const char* name) { return state::path_key(write_executable(bin / name, "#!/bin/sh\n")); }
  // Overrides replace the defaults key by key, so a blank override really stores a blank. A `{}`
  // in a case table gives a null Json, which iterates as empty and leaves the defaults as they
  // are.
  static ai::AiSettings settings(Json overrides = Json::object()) {
    ai::AiSettings s = ai::default_ai_settings();
    for (auto& [k, v] : overrides.items()) s[k] = v;
    return s;
  }
  // An unexpected pick fails here without ending the test. The empty string then returned equals
  // none of the messages, so the caller's comparison fails as well.
  static std::string pick_error(const ai::AiSettings& s) {
    auto r = ai::pick_provider(s);
    EXPECT_FALSE(r) << "picked " << (r ? r->provider() : "");
    return r ? "" : r.error();
  }
};

// The index ties three tables together: cases 0 to 3 match `agents` by position, case 4 is the
// command template, and cases 5 to 7 match `keys` shifted by five. Reordering one table means
// changing the others and the index tests in the loop.
TEST_F(EngineChoice, ANamedEngineWithoutItsPrerequisiteFailsWithItsOwnMessage) {
  // Everything else is available: a named engine still never falls back.
  struct Case {
    const char* provider;
    const char* message;
  } cases[] = {{"agy", kNoAgy},          {"claude_cli", kNoClaude},     {"codex_cli", kNoCodex},
               {"gemini_cli", kNoGeminiCli}, {"custom_cli", kNoTemplate}, {"gemini", kNoGeminiKey},
               {"openai", kNoOpenaiKey}, {"anthropic", kNoAnthropicKey}};
  const char* agents[] = {"agy", "claude", "codex", "gemini"};
  const char* keys[] = {"geminiApiKey", "openaiApiKey", "anthropicApiKey"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Agents written for the previous case would otherwise still be there, among them the one this
    // case needs to be missing.
    fs::remove_all(bin);
    fs::create_directories(bin);
    // The template is made of blanks, not left out, for case 4, so this also shows that blanks
    // count as no template.
    Json overrides{{"provider", cases[i].provider}, {"customCliCmd", i == 4 ? "   " : "aider {prompt_file}"}};
    for (size_t a = 0; a < 4; ++a)
      if (a != i) agent(agents[a]);
    // For example, i = 6 blanks only `openaiApiKey` (k = 1), while the other two get "key-0" and
    // "key-2". For i below 5 all three keys are filled.
    for (size_t k = 0; k < 3; ++k) overrides[keys[k]] = (k + 5 == i) ? "" : "key-" + std::to_string(k);
    EXPECT_EQ(pick_error(settings(overrides)), cases[i].message) << cases[i].provider;
  }
}

TEST_F(EngineChoice, ANamedEngineThatIsThereCarriesWhatItNeeds) {
  std::string claude = agent("claude");
  // Lies outside PATH, in a directory with a space in its name, and no `codex` is put into `bin`.
  // Only the configured path can lead to it, and the setting below has blanks around it that must
  // be trimmed.
  fs::path configured = write_executable(tmp / "custom place" / "codex-build", "#!/bin/sh\n");
  struct Case {
    Json overrides;
    Kind kind;
    // What the engine needs to run: the executable's path for the CLI agents, the trimmed command
    // for a custom CLI with `{prompt_file}` still unfilled, or the trimmed key for an API.
    std::string value;
  } cases[] = {
      {{{"provider", "claude_cli"}}, Kind::ClaudeCli, claude},
      {{{"provider", "codex_cli"}, {"codexCliPath", " " + configured.string() + " "}}, Kind::CodexCli,
       state::path_key(configured)},
      {{{"provider", "custom_cli"}, {"customCliCmd", "  aider --yes --message-file {prompt_file}\n"}}, Kind::CustomCli,
       "aider --yes --message-file {prompt_file}"},
      {{{"provider", "openai"}, {"openaiApiKey", "  sk-typed  "}}, Kind::OpenAiApi, "sk-typed"},
  };
  for (const auto& c : cases) {
    auto r = ai::pick_provider(settings(c.overrides));
    // Fatal, because a failed pick has no `kind` or `value` to read.
    ASSERT_TRUE(r) << c.overrides.dump() << ": " << r.error();
    EXPECT_EQ(r->kind, c.kind) << c.overrides.dump();
    EXPECT_EQ(r->value, c.value) << c.overrides.dump();
  }
}

TEST_F(EngineChoice, EnvironmentKeysStandInForBlankSettingsKeys) {
  // Set on top of the fixture's environment for this test alone. OPENAI_API_KEY stays unset, so
  // the last check still gets the missing-key message although the two other keys exist.
  ScopedEnv keys({{"GEMINI_API_KEY", "  env-gemini \t"}, {"ANTHROPIC_API_KEY", "env-anthropic"}});
  auto g = ai::pick_provider(settings({{"provider", "gemini"}, {"geminiApiKey", "   "}}));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->kind, Kind::GeminiApi);
  EXPECT_EQ(g->value, "env-gemini");
  auto typed = ai::pick_provider(settings({{"provider", "anthropic"}, {"anthropicApiKey", "typed"}}));
  EXPECT_EQ(typed->value, "typed") << "the settings key comes before the environment";
  EXPECT_EQ(pick_error(settings({{"provider", "openai"}})), kNoOpenaiKey);
}

// Builds the order from its lowest rank upwards: anthropic, openai, gemini, the custom template,
// then the gemini, codex, claude and agy executables. What was added before stays available, so
// each step shows that the new engine comes ahead of all the earlier ones.
TEST_F(EngineChoice, AutoTakesTheFirstAvailableInKindOrder) {
  // Turns a failed pick into an empty optional, which equals no Kind, so a failure shows up as a
  // plain mismatch.
  auto kind_of = [&](const Json& overrides) -> std::optional<Kind> {
    auto r = ai::pick_provider(settings(overrides));
    return r ? std::optional<Kind>(r->kind) : std::nullopt;
  };
  Json all_keys{{"geminiApiKey", "g"}, {"openaiApiKey", "o"}, {"anthropicApiKey", "a"}};
  EXPECT_EQ(pick_error(settings()), kNothing);
  EXPECT_EQ(kind_of({{"anthropicApiKey", "a"}}), Kind::AnthropicApi);
  EXPECT_EQ(kind_of({{"anthropicApiKey", "a"}, {"openaiApiKey", "o"}}), Kind::OpenAiApi);
  EXPECT_EQ(kind_of(all_keys), Kind::GeminiApi);
  Json with_template = all_keys;
  with_template["customCliCmd"] = "aider";
  EXPECT_EQ(kind_of(with_template), Kind::CustomCli);
  agent("gemini");
  EXPECT_EQ(kind_of(with_template), Kind::GeminiCli);
  agent("codex");
  EXPECT_EQ(kind_of(with_template), Kind::CodexCli);
  agent("claude");
  EXPECT_EQ(kind_of(with_template), Kind::ClaudeCli);
  // Stays installed for the checks below, where Kind::Agy is the sign that "auto" was used. Were
  // "Gemini" taken for the named engine `gemini`, the pick would fail for want of a key.
  agent("agy");
  EXPECT_EQ(kind_of(with_template), Kind::Agy);
  // A provider that is not one of the names (or not text at all) is "auto".
  for (Json provider : {Json("Gemini"), Json(5), Json(nullptr), Json("")})
    EXPECT_EQ(kind_of({{"provider", provider}}), Kind::Agy) << provider.dump();
}

// A model is added to the label only if it is text and not blank after trimming: the number 7, the
// empty string and a lone no-break space add nothing, and "  sonnet " is added trimmed.
// `geminiModel` is set as well, yet the label for the Gemini API stays "gemini".
TEST_F(EngineChoice, LabelsNameTheAgentsModelButNeverTheWebProvidersModel) {
  ai::AiSettings s = settings({{"claudeCliModel", "  sonnet "}, {"agyModel", 7}, {"geminiModel", "gemini-x"},
                               {"customCliModel", ""}, {"codexCliModel", "\u00a0"}});
  struct Case {
    Kind kind;
    const char* label;
  } cases[] = {{Kind::Agy, "agy"},
               {Kind::ClaudeCli, "claude-cli \u00b7 sonnet"},
               {Kind::CodexCli, "codex-cli"},
               {Kind::GeminiCli, "gemini-cli"},
               {Kind::CustomCli, "custom-cli"},
               {Kind::GeminiApi, "gemini"},
               {Kind::OpenAiApi, "openai"},
               {Kind::AnthropicApi, "anthropic"}};
  // The credential's value must not show up in the label. The extra parentheses keep the commas
  // inside the braces from splitting the macro's arguments.
  for (const auto& c : cases) EXPECT_EQ((ProviderCred{c.kind, "secret"}.display_label(s)), c.label);
}

// Without a usable model setting the bucket falls back to a name that depends on the kind:
// "default" for the agents, "custom" for the template, a concrete model for the web APIs. A number
// or blanks count as no setting.
TEST_F(EngineChoice, UsageBucketsFallBackPerKind) {
  struct Case {
    Kind kind;
    Json overrides;
    ai::UsageMeta want;
  } cases[] = {
      {Kind::ClaudeCli, {{"claudeCliModel", " sonnet "}}, {"claude_cli", "Claude CLI", "sonnet"}},
      {Kind::Agy, {{"agyModel", 3}}, {"agy", "Antigravity CLI", "default"}},
      {Kind::GeminiCli, {}, {"gemini_cli", "Gemini CLI", "default"}},
      {Kind::CustomCli, {}, {"custom_cli", "Custom CLI", "custom"}},
      {Kind::GeminiApi, {{"geminiModel", "  "}}, {"gemini", "Gemini API", "gemini-2.5-pro"}},
      {Kind::GeminiApi, {{"geminiModel", "gemini-2.5-flash"}}, {"gemini", "Gemini API", "gemini-2.5-flash"}},
      {Kind::OpenAiApi, {{"openaiModel", 1}}, {"openai", "OpenAI API", "gpt-4o"}},
      {Kind::AnthropicApi, {}, {"anthropic", "Anthropic API", "claude-sonnet-4-20250514"}},
      {Kind::CodexCli, {}, {"codex_cli", "Codex CLI", "default"}},
  };
  // The Codex row expects "default", which holds only while HOME has no `.codex` files. The
  // catalog therefore has to be written after this loop.
  for (const auto& c : cases) {
    ai::UsageMeta got = ProviderCred{c.kind, ""}.usage_meta(settings(c.overrides));
    EXPECT_EQ(got.provider_id, c.want.provider_id);
    EXPECT_EQ(got.provider_label, c.want.provider_label);
    EXPECT_EQ(got.model, c.want.model) << c.want.provider_id << " " << c.overrides.dump();
  }
  // Codex without a model setting counts under the model its catalog makes effective.
  write_file(tmp / "home/.codex/models_cache.json", R"([{"id":"gpt-5-codex"},{"id":"o9"}])");
  EXPECT_EQ((ProviderCred{Kind::CodexCli, ""}.usage_meta(settings()).model), "gpt-5-codex");
  // The catalog from the step above is still there, so the config file alone makes the difference:
  // once it names a model, the bucket is "default" again, although `o9` is in the catalog.
  write_file(tmp / "home/.codex/config.toml", "model = \"o9\"\n");
  EXPECT_EQ((ProviderCred{Kind::CodexCli, ""}.usage_meta(settings()).model), "default");
}

}  // namespace

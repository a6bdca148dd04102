// The AI engines, one row each: the four agent command lines, the user's command template
// and the web providers. The engine choice, the settings document (its defaults, what a
// save accepts, the keys in the keyring), the settings view and the web providers' wire
// read these rows; nothing else lists the engines.
//
// A new web provider is one enumerator, one row (engines.cpp) and its wire functions
// (http_ai_wire.cpp); the compiler refuses a row that is missing or out of place.
#pragma once

#include "usage/token_usage.hpp"
#include "core/json.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ai {

// In the order "auto" prefers them, which is also the order of the rows. `Count` is no
// engine: it stands after the last so that the number of kinds follows the list.
enum class EngineKind { Agy, ClaudeCli, CodexCli, GeminiCli, CustomCli, GeminiApi, OpenAiApi, AnthropicApi, Count };
inline constexpr size_t kEngineCount = static_cast<size_t>(EngineKind::Count);

namespace wire {
struct Prompt;
struct Request;
struct Reply;
}  // namespace wire

// A web provider's key: its setting, the flag that empties it, the environment variable
// that stands in when none is set, and how the keyring entry is titled.
struct ProviderKeySlot {
  const char* key;         // "geminiApiKey"
  const char* clear_flag;  // "clearGeminiApiKey"
  const char* env_var;     // "GEMINI_API_KEY"
  const char* title;       // "Gemini API key"
};

// An agent command line found on disk.
struct AgentCommandLine {
  const char* path_setting;  // "claudeCliPath": tried first by the finder
  // "claudeCli": the settings view's claudeCliFound, claudeCliResolvedPath (and the model list).
  const char* view_prefix;
  std::optional<std::string> (*find)(std::string_view configured_path);
  // The model scan's list of this agent ("claudeModels"), shown as <prefix>Models; nullptr: none.
  const char* scanned_models;
};

// A web provider: its key, address, the page's texts for it and its wire format.
struct WebProvider {
  ProviderKeySlot key;
  // The settings view's members for the key: whether one is stored, its mask, whether the
  // environment variable holds one.
  const char* has_key_member;  // "hasGeminiKey"
  const char* masked_member;   // "geminiKeyMasked"
  const char* env_key_member;  // "envGeminiKey"
  // The base address: held by `base_setting` with `base_address` as its default, or, without
  // a setting, the fixed `base_address`, whose scheme and authority the test variable
  // `base_seam` replaces when it is set.
  const char* base_setting;
  const char* base_address;
  const char* base_seam;
  const char* service;  // "Gemini API": how error texts name it
  // The conversation sent along: the role of the assistant's turns, and whether failed ones go.
  const char* assistant_role;
  bool sends_failed_turns;
  // The settings dialog: the engine's option, the key field's label and placeholder.
  const char* option_label;
  const char* key_label;
  const char* key_placeholder;
  // The wire. `address` sets the request's address and authentication below `base`; `body`
  // is the request body; `reply` takes the reply text and stop reason from an answer,
  // `usage` its token usage.
  void (*address)(wire::Request& out, const std::string& base, const std::string& model, const std::string& key);
  state::Json (*body)(const wire::Prompt& prompt);
  void (*reply)(const state::Json& answer, wire::Reply& out);
  std::optional<usage::TokenUsage> (*usage)(const state::Json& answer, const std::string& requested_model);
};

struct EngineRow {
  EngineKind kind;
  const char* id;           // the `provider` value: "claude_cli"
  const char* label;        // names the engine in jobs and messages: "claude-cli"
  bool label_names_model;   // "claude-cli · sonnet"
  const char* usage_label;  // the usage statistics' name for it: "Claude CLI"
  const char* model_setting;
  const char* default_model;  // the setting's default; "" leaves the choice to the agent
  // The usage statistics' model when none is set and there is no default: "default".
  const char* unnamed_model;
  // The model the agent itself takes when none is set, when it can be known (Codex).
  std::optional<std::string> (*implicit_model)();
  const char* setup_text;  // why it cannot run, and what to set up
  // What it needs to run: an agent command line, the template of `command_setting`, or a key.
  const AgentCommandLine* agent;
  const char* command_setting;
  const WebProvider* web;
};

// Every row, in kind order.
std::span<const EngineRow> engine_rows();
const EngineRow& engine_row(EngineKind kind);
// The row whose id is exactly `id`, or nullptr.
const EngineRow* find_engine(std::string_view id);
// The model counted when the setting names none: the default, else the unnamed model.
std::string_view fallback_model(const EngineRow& row);

// The web providers' keys, in kind order.
extern const std::span<const ProviderKeySlot> kProviderKeySlots;

}  // namespace ai

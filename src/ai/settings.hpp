// The AI settings document ai_config.json: the engine, its options and the three web
// providers' keys, which live in the system keyring (never in the document).
#pragma once

#include "ai/engines.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "platform/secret_store.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai {

namespace fs = std::filesystem;

// A JSON object of exactly the keys of default_ai_settings, sorted: the general ones and
// each engine's own (its row in engines.hpp).
using AiSettings = state::Json;

// `agentTimeLimitMinutes`: how long one agent command-line run may take before it is ended
// like a stopped one. Generous: a long agent task is not cut short; a hung one ends.
inline constexpr int64_t kDefaultAgentTimeLimitMinutes = 60;
inline constexpr int64_t kMaxAgentTimeLimitMinutes = 24 * 60;

// `extraDirs`: folders beside the project that the agents may read (handed to them as
// extra directories). At most this many are kept, each an absolute path of bounded length.
inline constexpr size_t kMaxExtraDirs = 32;
inline constexpr size_t kMaxExtraDirBytes = 4096;

// How the settings view shows a stored key, and how a masked key sent back is recognised.
inline constexpr std::string_view kMaskPrefix = "\u2022\u2022\u2022\u2022";

AiSettings default_ai_settings();
fs::path ai_config_path(const fs::path& data_dir);

// Defaults, the document's keys over them, the keyring's keys over those, normalised.
// Never fails: an unreachable keyring reads as no key.
AiSettings load_ai_config(const fs::path& data_dir, platform::SecretStore& secrets = platform::system_secret_store());

// The variable's value trimmed; "" when unset or not valid UTF-8.
std::string env_nonempty(std::string_view name);
// The settings value trimmed when it is non-blank text, else the environment's.
std::string effective_provider_key(const AiSettings& settings, const ProviderKeySlot& slot);

// Applies the arguments (acceptance rules, radius clamp, key rule), stores the keys in the
// keyring and writes the document in normal form. Gives one text per key that could not
// be stored or removed; such a key keeps its earlier state, wherever that was.
std::vector<std::string> save_ai_settings(const fs::path& data_dir, const state::Json& args,
                                          platform::SecretStore& secrets = platform::system_secret_store());

// The agent time limit of the settings: a whole number of minutes from 1 to a day (a saved
// value outside is held at the nearest end), the default when the key is missing or no integer.
std::chrono::minutes agent_run_time_limit(const AiSettings& settings);

// The stored extra folders that exist now, in their order: what the agents are given.
std::vector<fs::path> existing_extra_dirs(const AiSettings& settings);

// The keyring entry of one key of one data folder: a second data folder (or the self-test)
// never reads or overwrites another's keys.
platform::SecretName provider_secret_name(const fs::path& data_dir, const ProviderKeySlot& slot);

// Tool save_ai_settings: {structuredContent: the settings view}; when a key could not be
// stored, {isError: true, structuredContent: the view with `error`}.
state::Json handle_save_ai_settings(state::AppState& st, const state::Json& args);

}  // namespace ai

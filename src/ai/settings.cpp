#include "ai/settings.hpp"

#include "ai/settings_view.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace ai {
namespace {

using state::Json;

// "auto", or exactly the id of an engine.
bool is_provider(const std::string& v) { return v == "auto" || find_engine(v) != nullptr; }

bool one_of(const std::string& v, std::initializer_list<const char*> options) {
  for (const char* o : options)
    if (v == o) return true;
  return false;
}

// What the keyring and the document held for one key when the settings were read.
struct KeySource {
  std::string document;                  // the document's text, "" when none
  std::optional<std::string> keyring;    // the keyring's entry
  bool keyring_read = false;             // false: the keyring could not be reached
};

struct Loaded {
  AiSettings settings;
  std::vector<KeySource> keys;  // by kProviderKeySlots
};

// Text entries, trimmed, absolute, not too long, each once, at most kMaxExtraDirs; on save
// (`on_disk`) only existing folders, by their canonical path. A relative entry would mean
// whatever folder the program happens to run in, so it is never kept.
Json clean_extra_dirs(const Json& value, bool on_disk) {
  Json out = Json::array();
  if (!value.is_array()) return out;
  std::vector<std::string> seen;
  for (const Json& entry : value) {
    if (out.size() >= kMaxExtraDirs) break;
    if (!entry.is_string()) continue;
    std::string text = state::trim_unicode(entry.get_ref<const std::string&>());
    if (text.empty() || text.size() > kMaxExtraDirBytes || !state::is_valid_utf8(text)) continue;
    fs::path p(text);
    if (!p.is_absolute()) continue;
    if (on_disk) {
      if (!state::is_dir(p)) continue;
      text = state::path_key(p);
    }
    if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
    seen.push_back(text);
    out.push_back(text);
  }
  return out;
}

// Whole minutes within the accepted range; an unsigned value past int64 is the maximum.
int64_t clamp_time_limit(const Json& v) {
  int64_t n = v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(kMaxAgentTimeLimitMinutes)
                  ? kMaxAgentTimeLimitMinutes
                  : v.get<int64_t>();
  return std::clamp<int64_t>(n, 1, kMaxAgentTimeLimitMinutes);
}

void normalise(AiSettings& s) {
  s["extraDirs"] = clean_extra_dirs(s["extraDirs"], false);
  if (s["provider"].is_string() && !is_provider(s["provider"].get<std::string>())) s["provider"] = "auto";
  if (s["applyMode"].is_string() && !one_of(s["applyMode"].get<std::string>(), {"direct", "propose"}))
    s["applyMode"] = "direct";
  std::string effort = state::ascii_lower(s["agyEffort"].is_string() ? s["agyEffort"].get<std::string>() : "medium");
  s["agyEffort"] = one_of(effort, {"low", "medium", "high", "xhigh"}) ? effort : "medium";
  std::string mode = state::ascii_lower(s["agyAgentMode"].is_string() ? s["agyAgentMode"].get<std::string>() : "auto");
  s["agyAgentMode"] = one_of(mode, {"accept-edits", "auto"}) ? mode : "auto";
}

// The keyring's name of a slot's key, in the scope of a data folder (its path key).
platform::SecretName secret_name_in(const std::string& scope, const ProviderKeySlot& slot) {
  return platform::SecretName{scope, slot.key, std::string("Ostrivane ") + slot.title + " (" + scope + ")"};
}

Loaded load(const fs::path& data_dir, platform::SecretStore& secrets) {
  Loaded out{default_ai_settings(), std::vector<KeySource>(kProviderKeySlots.size())};
  // Read on every send: the parse is kept while the document's bytes are the same.
  if (auto doc = state::load_json_kept(ai_config_path(data_dir)); doc && doc->is_object()) {
    for (const auto& [key, value] : doc->items())
      if (out.settings.contains(key) && !value.is_null()) out.settings[key] = value;
  }
  const std::string scope = state::path_key(data_dir);
  for (size_t i = 0; i < kProviderKeySlots.size(); ++i) {
    const ProviderKeySlot& slot = kProviderKeySlots[i];
    KeySource& src = out.keys[i];
    // A key is a text; anything else stored under its name is no key (and a save writes "").
    if (Json& v = out.settings[slot.key]; v.is_string()) src.document = v.get<std::string>();
    else v = "";
    auto found = secrets.lookup(secret_name_in(scope, slot));
    src.keyring_read = found.has_value();
    if (found && *found) {
      src.keyring = **found;
      out.settings[slot.key] = **found;
    }
  }
  normalise(out.settings);
  return out;
}

std::optional<std::string> text_arg(const Json& args, const char* key) {
  const Json* v = state::json_get(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return state::trim_unicode(v->get_ref<const std::string&>());
}

void apply_arguments(AiSettings& s, const Json& args) {
  if (!args.is_object()) return;
  if (const Json* v = state::json_get(args, "provider"); v && v->is_string() && is_provider(v->get<std::string>()))
    s["provider"] = *v;
  if (const Json* v = state::json_get(args, "applyMode");
      v && v->is_string() && one_of(v->get<std::string>(), {"direct", "propose"}))
    s["applyMode"] = *v;
  if (const Json* v = state::json_get(args, "smartContext"); v && v->is_boolean()) s["smartContext"] = *v;
  if (const Json* v = state::json_get(args, "contextRadiusLines"); v && v->is_number_integer()) {
    int64_t n = v->is_number_unsigned() ? (v->get<uint64_t>() > 400 ? 400 : static_cast<int64_t>(v->get<uint64_t>()))
                                        : v->get<int64_t>();
    s["contextRadiusLines"] = n < 40 ? 40 : (n > 400 ? 400 : n);
  }
  auto lowered_choice = [&](const char* key, std::initializer_list<const char*> options) {
    if (auto t = text_arg(args, key); t && !t->empty()) {
      std::string lower = state::ascii_lower(*t);
      if (one_of(lower, options)) s[key] = lower;
    }
  };
  lowered_choice("agyEffort", {"low", "medium", "high", "xhigh"});
  lowered_choice("agyAgentMode", {"accept-edits", "auto"});
  // An agent's path and model and the template take any text, trimmed; a web provider's
  // model and base address only one that is not blank.
  auto any_text = [&](const char* key) {
    if (auto t = text_arg(args, key)) s[key] = *t;
  };
  auto non_blank = [&](const char* key) {
    if (auto t = text_arg(args, key); t && !t->empty()) s[key] = *t;
  };
  for (const EngineRow& row : engine_rows()) {
    if (row.agent) any_text(row.agent->path_setting);
    if (row.command_setting) any_text(row.command_setting);
    if (!row.web) {
      any_text(row.model_setting);
      continue;
    }
    non_blank(row.model_setting);
    if (row.web->base_setting) non_blank(row.web->base_setting);
  }
  if (const Json* v = state::json_get(args, "extraDirs"); v && v->is_array()) s["extraDirs"] = clean_extra_dirs(*v, true);
  if (const Json* v = state::json_get(args, "agentTimeLimitMinutes"); v && v->is_number_integer())
    s["agentTimeLimitMinutes"] = clamp_time_limit(*v);
  for (const ProviderKeySlot& slot : kProviderKeySlots) {
    if (const Json* flag = state::json_get(args, slot.clear_flag); flag && flag->is_boolean() && flag->get<bool>()) {
      s[slot.key] = "";
    } else if (auto t = text_arg(args, slot.key); t && !t->empty() && !state::starts_with(*t, kMaskPrefix)) {
      s[slot.key] = *t;
    }
  }
}

}  // namespace

AiSettings default_ai_settings() {
  AiSettings s{{"provider", "auto"},
               {"applyMode", "direct"},
               {"smartContext", true},
               {"contextRadiusLines", 120},
               {"agyEffort", "medium"},
               {"agyAgentMode", "auto"},
               {"extraDirs", Json::array()},
               {"agentTimeLimitMinutes", kDefaultAgentTimeLimitMinutes}};
  for (const EngineRow& row : engine_rows()) {
    s[row.model_setting] = row.default_model;
    if (row.agent) s[row.agent->path_setting] = "";
    if (row.command_setting) s[row.command_setting] = "";
    if (row.web) {
      s[row.web->key.key] = "";
      if (row.web->base_setting) s[row.web->base_setting] = row.web->base_address;
    }
  }
  return s;
}

fs::path ai_config_path(const fs::path& data_dir) { return data_dir / "ai_config.json"; }

platform::SecretName provider_secret_name(const fs::path& data_dir, const ProviderKeySlot& slot) {
  return secret_name_in(state::path_key(data_dir), slot);
}

AiSettings load_ai_config(const fs::path& data_dir, platform::SecretStore& secrets) {
  return load(data_dir, secrets).settings;
}

std::chrono::minutes agent_run_time_limit(const AiSettings& settings) {
  const Json* v = state::json_get(settings, "agentTimeLimitMinutes");
  return std::chrono::minutes(v && v->is_number_integer() ? clamp_time_limit(*v) : kDefaultAgentTimeLimitMinutes);
}

std::vector<fs::path> existing_extra_dirs(const AiSettings& settings) {
  std::vector<fs::path> out;
  const Json* list = state::json_get(settings, "extraDirs");
  if (!list) return out;
  for (const Json& entry : clean_extra_dirs(*list, false))
    if (fs::path p(entry.get<std::string>()); state::is_dir(p)) out.push_back(p);
  return out;
}

std::string env_nonempty(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !state::is_valid_utf8(v)) return "";
  return state::trim_unicode(v);
}

std::string effective_provider_key(const AiSettings& settings, const ProviderKeySlot& slot) {
  if (const Json* v = state::json_get(settings, slot.key); v && v->is_string()) {
    std::string trimmed = state::trim_unicode(v->get_ref<const std::string&>());
    if (!trimmed.empty()) return trimmed;
  }
  return env_nonempty(slot.env_var);
}

std::vector<std::string> save_ai_settings(const fs::path& data_dir, const Json& args, platform::SecretStore& secrets) {
  Loaded loaded = load(data_dir, secrets);
  AiSettings s = loaded.settings;
  apply_arguments(s, args);
  normalise(s);

  std::vector<std::string> errors;
  AiSettings doc = s;
  for (size_t i = 0; i < kProviderKeySlots.size(); ++i) {
    const ProviderKeySlot& slot = kProviderKeySlots[i];
    const KeySource& src = loaded.keys[i];
    std::string wanted = s[slot.key].is_string() ? s[slot.key].get<std::string>() : "";
    state::ErrorText err;
    if (!wanted.empty() && wanted != src.keyring) {
      err = secrets.store(provider_secret_name(data_dir, slot), wanted);
    } else if (wanted.empty() && (src.keyring || !src.keyring_read)) {
      // An entry we could not see may still be there: only a successful removal clears it.
      if (src.keyring || !src.document.empty()) err = secrets.remove(provider_secret_name(data_dir, slot));
    }
    // The document never receives a key; one it already held in clear stays only while
    // the keyring has not taken it over.
    doc[slot.key] = err ? src.document : "";
    if (err) errors.push_back(std::string(slot.title) + " not saved, left as it was: " + *err);
  }
  state::save_json_atomic(ai_config_path(data_dir), doc);
  return errors;
}

Json handle_save_ai_settings(state::AppState& st, const Json& args) {
  std::vector<std::string> errors = save_ai_settings(st.data_dir, args);
  Json view = get_public_ai_config(st.data_dir);
  view["job"] = last_ai_job(st);
  if (errors.empty()) return state::bare_ok(std::move(view));
  std::string text;
  for (const std::string& e : errors) text += (text.empty() ? "" : "; ") + e;
  view["error"] = text;
  return Json{{"isError", true}, {"structuredContent", std::move(view)}};
}

}  // namespace ai

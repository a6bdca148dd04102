/*
 * Answers quota requests from the cached answer while it is fresh, and otherwise locates the
 * agents' programs, queries them and caches the result.
 */
#include "ai/quota_tool.hpp"

#include "cli_providers/agy_binary.hpp"
#include "ai/settings.hpp"
#include "cli_providers/finders.hpp"
#include "cli_providers/quotas.hpp"
#include "core/clock.hpp"
#include "core/tool_result.hpp"

namespace ai {
namespace {

using state::Json;

std::string path_setting(const AiSettings& s, const char* key) { return state::json_string_or(s, key); }

}  // namespace

Json handle_get_ai_quota(state::AppState& st, const Json& args) {
  bool refresh = state::json_bool(args, "refresh") == true;
  // Taken before the query, so the answer's age includes the time spent gathering: after a query
  // of 10 seconds it is reused for 35 more.
  double now = state::now_ts_f64();
  if (!refresh) {
    // The lock ends with this block and is not held during the query; two requests that both miss
    // may therefore both gather.
    auto cache = st.quota_cache.lock();
    if (*cache && now - (*cache)->fetched_at < kQuotaCacheSeconds) return state::bare_ok((*cache)->answer);
  }
  AiSettings settings = load_ai_config(st.data_dir);
  auto agy = cli_providers::find_agy_binary(path_setting(settings, "agyPath"));
  bool claude = cli_providers::find_claude_binary(path_setting(settings, "claudeCliPath")).has_value();
  bool codex = cli_providers::find_codex_binary(path_setting(settings, "codexCliPath")).has_value();
  Json answer = cli_providers::query_ai_quotas(agy, claude, codex);
  // Cached along with the quotas, so a hit reports the provider and model as they were when
  // gathered.
  answer["provider"] = settings.contains("provider") ? settings["provider"] : Json("auto");
  answer["agyModel"] = settings.contains("agyModel") ? settings["agyModel"] : Json("");
  st.quota_cache.set(state::QuotaCache{now, answer});
  return state::bare_ok(std::move(answer));
}

}  // namespace ai

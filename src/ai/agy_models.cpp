/*
 * Answers two settings tools for agy: listing its models, and opening a console to sign in or
 * install. Both first look up the executable with the path from the stored settings. A listing
 * comes from the shared cache while that is fresh for the same executable; otherwise agy is run
 * and a non-empty result replaces the cache. The cache lock is not held while the process runs, so
 * other users of the cache need not wait for it.
 */
#include "ai/agy_models.hpp"

#include "cli_providers/agy_binary.hpp"
#include "ai/settings.hpp"
#include "cli_providers/command.hpp"
#include "cli_providers/console_scripts.hpp"
#include "core/clock.hpp"
#include "core/command_thread.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"

namespace ai {
namespace {

using state::Json;

std::optional<std::string> find_configured_agy(const state::AppState& st) {
  return cli_providers::find_agy_binary(state::json_string_or(load_ai_config(st.data_dir), "agyPath"));
}

Json models_answer(Json models) { return state::bare_ok(Json{{"models", std::move(models)}}); }

}  // namespace

Json parse_agy_models_output(std::string_view output) {
  std::string text = state::utf8_lossy(output);
  Json models = Json::array();
  for (std::string_view line : state::split_lines(text)) {
    // Only the first TAB splits: "a<TAB>b<TAB>c" gives the id "a" and the label "b<TAB>c".
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string id = state::trim_unicode(line.substr(0, tab));
    if (id.empty()) continue;
    std::string label = state::trim_unicode(line.substr(tab + 1));
    if (label.empty()) label = id;
    models.push_back(Json{{"id", std::move(id)}, {"label", std::move(label)}});
  }
  return models;
}

Json handle_list_agy_models(state::AppState& st, const Json& args) {
  auto agy = find_configured_agy(st);
  if (!agy) return models_answer(Json::array());
  const Json* refresh_v = state::json_get(args, "refresh");
  bool refresh = refresh_v && refresh_v->is_boolean() && refresh_v->get<bool>();
  // Taken before agy runs, so the cache age counts from the start of the listing: one that took 20
  // s is served for another 280 s.
  double now = state::now_ts_f64();
  if (!refresh) {
    auto cache = st.agy_models_cache.lock();
    if (*cache && (*cache)->program == *agy && now - (*cache)->fetched_at < kAgyModelsCacheSeconds &&
        !(*cache)->models.empty())
      return models_answer((*cache)->models);
  }
  platform::ProcessSpec spec = cli_providers::build_cli_command(*agy, {"models"});
  spec.timeout = kAgyModelsLimit;
  spec.max_output_bytes = 4u << 20;
  state::hand_off_command_thread();  // the commands behind this one need not wait for it
  platform::ProcessResult run = platform::run_process(spec);
  // The exit code does not count: lines printed before a non-zero exit are still parsed. A run
  // that did not start or timed out gives an empty list, which leaves the cache as it was.
  Json models = run.started && !run.timed_out ? parse_agy_models_output(run.out) : Json::array();
  auto cache = st.agy_models_cache.lock();
  if (!models.empty()) {
    *cache = state::AgyModelsCache{*agy, now, models};
    return models_answer(std::move(models));
  }
  // The last resort: whatever list the cache holds, for any executable and of any age.
  return models_answer(*cache ? (*cache)->models : Json::array());
}

Json handle_launch_agy_login(state::AppState& st) {
  auto agy = find_configured_agy(st);
  constexpr std::string_view kTitle = "Antigravity CLI Setup";
  cli_providers::ConsoleLaunch console =
      agy ? cli_providers::sign_in_console(kTitle, "Sign in to Antigravity CLI (agy), then close this window.", *agy)
          : cli_providers::install_console(cli_providers::InstallKind::Agy, kTitle,
                                           cli_providers::default_installer_url(cli_providers::InstallKind::Agy));
  // A console that cannot be opened is not reported: the answer is the same.
  (void)cli_providers::open_agent_console(console);
  return state::bare_ok(Json{{"launched", true}, {"agyFound", agy.has_value()}});
}

}  // namespace ai

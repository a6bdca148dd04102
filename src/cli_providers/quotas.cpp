/*
 * Gathers quota groups from a child process's output, a cache file and session logs into one JSON
 * answer. query_ai_quotas reads the clock once and passes that moment to both file readers, in
 * milliseconds for Claude and in seconds for Codex. A source that yields nothing adds no group and
 * does not stop the sources after it; Claude alone can leave a placeholder instead.
 */
#include "cli_providers/quotas.hpp"

#include "cli_providers/codex_models.hpp"
#include "cli_providers/command.hpp"
#include "cli_providers/finders.hpp"
#include "cli_providers/quota_sources.hpp"
#include "cli_providers/tree_walk.hpp"
#include "core/clock.hpp"
#include "core/command_thread.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace cli_providers {
namespace {

using state::Json;

// A root's own entries are depth 1, so a cache file is met at most two folders below its root:
// root/a/b/file is found, root/a/b/c/file is not.
constexpr int kPlanUsageDepth = 3;

// Where the Claude desktop app keeps its cache: the Windows folders when their variables are
// set, else their Linux counterparts (XDG data and config folders), then ~/.claude.
std::vector<fs::path> claude_cache_roots() {
  std::vector<fs::path> roots;
  fs::path home = state::home_dir();
  if (auto local = env_folder("LOCALAPPDATA"))
    roots.push_back(*local / "Claude-Data");
  else if (kThisPlatform == Platform::Linux)
    roots.push_back(env_folder("XDG_DATA_HOME").value_or(home / ".local" / "share") / "Claude-Data");
  if (auto roaming = env_folder("APPDATA"))
    roots.push_back(*roaming / "Claude");
  else if (kThisPlatform == Platform::Linux)
    roots.push_back(env_folder("XDG_CONFIG_HOME").value_or(home / ".config") / "Claude");
  roots.push_back(home / ".claude");
  return roots;
}

// The empty bucket list and the null minRemainingPct keep this group from showing a figure that
// was never measured.
Json claude_placeholder() {
  return Json{{"provider", "claude_cli"},
              {"vendorKey", "claude"},
              {"title", "独立 Anthropic Claude 订阅"},
              {"usageUrl", kClaudeUsageUrl},
              {"note", "本机未找到桌面端用量缓存，点击右侧前往官网查看实时周额度"},
              {"buckets", Json::array()},
              {"minRemainingPct", nullptr}};
}

void append_agy_groups(Json& groups, const std::string& agy, std::chrono::milliseconds limit) {
  platform::ProcessSpec spec = build_cli_command(agy, {"usage", "--json"});
  spec.timeout = limit;
  // 4 MiB.
  spec.max_output_bytes = 4u << 20;
  state::hand_off_command_thread();  // the commands behind this one need not wait for it
  platform::ProcessResult run = platform::run_process(spec);
  // A run that could not start, or was cut off at the limit, says nothing reliable.
  if (!run.started || run.timed_out) return;
  for (Json& g : parse_agy_usage_json(state::utf8_lossy(run.out))) groups.push_back(std::move(g));
}

}  // namespace

std::optional<Json> find_claude_plan_usage_snapshot(int64_t now_ms) {
  std::vector<FoundFile> candidates;
  for (const fs::path& root : claude_cache_roots()) {
    auto found = newest_files(root, kPlanUsageDepth, [](const fs::path& name) {
      return state::iequals_ascii(state::utf8_lossy(name.string()), "plan-usage-history.json");
    });
    candidates.insert(candidates.end(), found.begin(), found.end());
  }
  // Each root's files arrive sorted, but the joined list is not: times 9, 4 from one root and 7
  // from the next must become 9, 7, 4. On equal times the earlier root stays first.
  sort_newest_first(candidates);
  // A newest file that gives no group does not end the search; the next older one is tried.
  for (const FoundFile& c : candidates)
    if (auto group = parse_claude_plan_usage_file(c.path, now_ms)) return group;
  return std::nullopt;
}

Json query_ai_quotas(const std::optional<std::string>& agy_path, bool claude_found, bool codex_found,
                     std::chrono::milliseconds agy_limit) {
  double fetched_at = state::now_ts_f64();
  // The cast drops the fraction: 1700.5 seconds gives now_ms 1700500 and now_s 1700.
  int64_t now_ms = static_cast<int64_t>(fetched_at * 1000.0);
  int64_t now_s = static_cast<int64_t>(fetched_at);
  Json groups = Json::array();
  if (agy_path && !state::is_blank(*agy_path)) append_agy_groups(groups, *agy_path, agy_limit);
  if (auto claude = find_claude_plan_usage_snapshot(now_ms))
    groups.push_back(std::move(*claude));
  else if (claude_found)
    groups.push_back(claude_placeholder());
  fs::path sessions = codex_home_dir() / "sessions";
  // Either sign is enough, so session logs still count when the binary was not found.
  if (codex_found || state::is_dir(sessions))
    if (auto codex = parse_codex_rate_limits_from_dir(sessions, now_s)) groups.push_back(std::move(*codex));
  return Json{{"groups", std::move(groups)}, {"fetchedAt", fetched_at}};
}

}  // namespace cli_providers

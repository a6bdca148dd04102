/*
 * Looks for an agent's program by working through a table of places for that agent and platform.
 * find_with_plan tries the configured path, the PATH folders, the plan's listed places, the
 * desktop app if the plan asks for it, the places after it, and last a scan of folder trees for
 * the newest match. The first stage that yields a path ends the search. Rows become paths anew at
 * each call, so they follow the current environment.
 */
#include "cli_providers/finders.hpp"

#include "cli_providers/tree_walk.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/program_lookup.hpp"

#include <cstdlib>
#include <mutex>

namespace cli_providers {
namespace {

// The installers' places. Windows rows follow the vendors' Windows installers and stay as
// data for the Windows build; here the agents live on PATH, in ~/.local/bin, in npm's
// global folder or in their vendor's own folder below the home folder.
const FinderPlan kAgyWindows{
    .path_names = {"agy.exe", "agy.cmd", "agy"},
    .further = {{Base::LocalAppData, "Programs\\Antigravity\\bin\\agy.exe"},
                {Base::LocalAppData, "Programs\\Antigravity\\bin\\agy.cmd"},
                {Base::LocalAppData, "Programs\\antigravity\\bin\\agy.exe"},
                {Base::LocalAppData, "Programs\\antigravity\\bin\\agy.cmd"},
                {Base::Home, ".antigravity\\bin\\agy.exe"},
                {Base::Home, ".antigravity\\bin\\agy.cmd"}},
};
// In this and the other plans the order matters: path names and `further` rows are tried as
// listed, and the first hit wins.
const FinderPlan kAgyLinux{
    .path_names = {"agy"},
    .further = {{Base::Home, ".local/bin/agy"}, {Base::Home, ".antigravity/bin/agy"}},
};

// The one plan that sets codex_app; its after_app rows come between the desktop app and the tree
// scan. The third value of a scan root is its depth limit.
const FinderPlan kCodexWindows{
    .path_names = {"codex.exe", "codex.cmd", "codex"},
    .further = {{Base::Home, ".local\\bin\\codex.exe"},
                {Base::Home, ".local\\bin\\codex"},
                {Base::AppData, "npm\\codex.cmd"},
                {Base::AppData, "npm\\codex.exe"},
                {Base::Fixed, "D:\\Application\\npm-global\\codex.cmd"},
                {Base::Fixed, "D:\\Application\\nodejs\\codex.cmd"},
                {Base::Fixed, "D:\\Application\\codex\\codex.exe"}},
    .codex_app = true,
    .after_app = {{Base::CodexHome, "plugins\\.plugin-appserver\\codex.exe"}, {Base::CodexHome, ".sandbox-bin\\codex.exe"}},
    .scan_roots = {{Base::CodexHome, "", 4},
                {Base::Home, ".vscode\\extensions", 5},
                {Base::LocalAppData, "OpenAI", 5},
                {Base::Fixed, "D:\\Application", 3}},
    .scan_names = {"codex.exe", "codex.cmd"},
};
const FinderPlan kCodexLinux{
    .path_names = {"codex"},
    .further = {{Base::Home, ".local/bin/codex"}, {Base::NpmPrefix, "bin/codex"}, {Base::Home, ".npm-global/bin/codex"}},
};

// The .claude folder is used twice: two rows name exact files in it, and the scan later searches
// it up to its depth limit.
const FinderPlan kClaudeWindows{
    .path_names = {"claude.exe", "claude.cmd", "claude"},
    .further = {{Base::Home, ".local\\bin\\claude.exe"},
                {Base::Home, ".local\\bin\\claude"},
                {Base::Home, ".claude\\local\\claude.exe"},
                {Base::Home, ".claude\\bin\\claude.exe"},
                {Base::AppData, "npm\\claude.cmd"},
                {Base::AppData, "npm\\claude.exe"},
                {Base::LocalAppData, "Programs\\claude\\claude.exe"},
                {Base::LocalAppData, "AnthropicClaude\\claude.exe"},
                {Base::Fixed, "D:\\Application\\npm-global\\claude.cmd"},
                {Base::Fixed, "D:\\Application\\nodejs\\claude.cmd"},
                {Base::Fixed, "D:\\Application\\claude\\claude.exe"}},
    .codex_app = false,
    .after_app = {},
    .scan_roots = {{Base::Home, ".claude", 5},
                {Base::Home, ".vscode\\extensions", 5},
                {Base::LocalAppData, "Claude-Data", 6},
                {Base::LocalAppData, "AnthropicClaude", 5},
                {Base::LocalAppData, "Programs\\Claude", 5},
                {Base::AppData, "Claude", 5},
                {Base::Fixed, "D:\\Application", 3}},
    .scan_names = {"claude.exe", "claude.cmd"},
};
const FinderPlan kClaudeLinux{
    .path_names = {"claude"},
    .further = {{Base::Home, ".local/bin/claude"},
                {Base::Home, ".claude/local/claude"},
                {Base::NpmPrefix, "bin/claude"},
                {Base::Home, ".npm-global/bin/claude"}},
};

// Unlike the other Windows plans, this one puts the .cmd name first, so a PATH folder holding both
// gives gemini.cmd.
const FinderPlan kGeminiWindows{
    .path_names = {"gemini.cmd", "gemini.exe", "gemini"},
    .further = {{Base::Home, ".local\\bin\\gemini.exe"},
                {Base::Home, ".local\\bin\\gemini"},
                {Base::AppData, "npm\\gemini.cmd"},
                {Base::AppData, "npm\\gemini.exe"},
                {Base::Fixed, "D:\\Application\\npm-global\\gemini.cmd"},
                {Base::Fixed, "D:\\Application\\nodejs\\gemini.cmd"},
                {Base::Fixed, "D:\\Application\\gemini-cli\\gemini.exe"}},
};
const FinderPlan kGeminiLinux{
    .path_names = {"gemini"},
    .further = {{Base::Home, ".local/bin/gemini"}, {Base::NpmPrefix, "bin/gemini"}, {Base::Home, ".npm-global/bin/gemini"}},
};

// Nothing means that the base is not set in this environment, and callers then drop the row. `env`
// affects only the three bases that name a variable. Fixed gives an empty path, which is still a
// value, so its rows are kept.
std::optional<fs::path> base_folder(Base base, const EnvLookup& env) {
  switch (base) {
    case Base::Home: return state::home_dir();
    case Base::CodexHome: return state::codex_home_dir(state::home_dir());
    case Base::AppData: return env_folder("APPDATA", env);
    case Base::LocalAppData: return env_folder("LOCALAPPDATA", env);
    case Base::NpmPrefix: return env_folder("NPM_CONFIG_PREFIX", env);
    case Base::Fixed: return fs::path();
  }
  return std::nullopt;
}

fs::path join(const fs::path& base, std::string_view rel) {
  // Appending an empty path would add a trailing separator, so a row that means the base itself
  // returns it unchanged.
  if (rel.empty()) return base;
  return base.empty() ? fs::path(std::string(rel)) : base / std::string(rel);
}

}  // namespace

const FinderPlan& finder_plan(Agent agent, Platform platform) {
  bool win = platform == Platform::Windows;
  switch (agent) {
    case Agent::Agy: return win ? kAgyWindows : kAgyLinux;
    case Agent::Codex: return win ? kCodexWindows : kCodexLinux;
    case Agent::Claude: return win ? kClaudeWindows : kClaudeLinux;
    case Agent::GeminiCli: return win ? kGeminiWindows : kGeminiLinux;
  }
  return kAgyLinux;
}

std::optional<std::string> process_env(std::string_view name) {
  // getenv needs a terminated string, which a view need not be. The result is copied because a
  // later change of the environment may overwrite it.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> env_folder(std::string_view name, const EnvLookup& env) {
  auto v = env(name);
  // An empty value must not get through: join would take it for the Fixed base and turn
  // npm\codex.cmd into a path relative to the working folder.
  if (!v || v->empty() || !state::is_valid_utf8(*v)) return std::nullopt;
  return fs::path(*v);
}

// Builds paths without looking at the disk and keeps the order of the rows. With APPDATA unset,
// the seven `further` rows of the Codex Windows plan become five.
std::vector<fs::path> resolve_rows(const std::vector<CandidateRow>& rows, const EnvLookup& env) {
  std::vector<fs::path> out;
  for (const CandidateRow& row : rows)
    if (auto base = base_folder(row.base, env)) out.push_back(join(*base, row.rel));
  return out;
}

std::vector<std::string> split_path_list(std::string_view value, Platform platform) {
  std::vector<std::string> out;
  std::string current;
  if (platform == Platform::Linux) {
    // Empty entries are dropped, not read as the current folder: /usr/bin::/bin gives two folders.
    for (char c : value) {
      if (c == ':') {
        if (!current.empty()) out.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(c);
      }
    }
  } else {
    // Quotes protect a semicolon and are removed: "C:\a;b";C:\c gives C:\a;b and C:\c.
    bool quoted = false;
    for (char c : value) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ';' && !quoted) {
        if (!current.empty()) out.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(c);
      }
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// On Windows a regular file is enough, and the error_code overload makes a missing path false
// instead of an exception. Elsewhere the file must be executable.
bool is_hit(const fs::path& path) {
  if (kThisPlatform == Platform::Windows) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
  }
  return platform::is_executable_file(path);
}

std::optional<std::string> find_binary_candidates(std::string_view configured, const std::vector<std::string_view>& names,
                                                  const std::vector<fs::path>& further) {
  std::string trimmed = state::trim_unicode(configured);
  std::vector<fs::path> candidates;
  // The configured path is just the first candidate; if it is no hit, the search goes on.
  if (!trimmed.empty()) candidates.emplace_back(trimmed);
  if (auto path = process_env("PATH"); path && state::is_valid_utf8(*path)) {
    // Folders are the outer loop, so an earlier folder beats an earlier name: if C:\a holds only
    // codex.cmd and C:\b holds codex.exe, the result is C:\a\codex.cmd.
    for (const std::string& dir : split_path_list(*path))
      for (std::string_view name : names) candidates.push_back(fs::path(dir) / std::string(name));
  }
  candidates.insert(candidates.end(), further.begin(), further.end());
  std::optional<size_t> hit;
  if (kThisPlatform == Platform::Windows) {
    for (size_t i = 0; i < candidates.size() && !hit; ++i)
      if (is_hit(candidates[i])) hit = i;
  } else {
    hit = platform::first_executable(candidates);  // kept while nothing it looked at changed
  }
  if (!hit) return std::nullopt;
  return state::path_key(candidates[*hit]);
}

std::optional<fs::path> scan_newest_exe_in_roots(const std::vector<ScanRoot>& roots,
                                                 const std::vector<std::string_view>& names) {
  std::vector<FoundFile> all;
  auto match = [&](const fs::path& name) {
    // Names are compared without ASCII case, so Codex.EXE matches codex.exe.
    std::string text = state::utf8_lossy(name.string());
    for (std::string_view n : names)
      if (state::iequals_ascii(text, n)) return true;
    return false;
  };
  for (const ScanRoot& root : roots) {
    auto found = newest_files(root.dir, root.max_depth, match);
    // Each root's list is already newest first; the stable sort below keeps root order.
    all.insert(all.end(), found.begin(), found.end());
  }
  // The newest file of all roots wins, not the first root with a match; root order settles only
  // equal times.
  sort_newest_first(all);
  if (all.empty()) return std::nullopt;
  return all.front().path;
}

std::optional<std::string> find_codex_windowsapps_binary() {
  static std::once_flag once;
  static std::optional<std::string> app_path;
  // The desktop app's package query exists only on Windows; here it is nothing.
  std::call_once(once, [] { app_path = std::nullopt; });
  return app_path;
}

std::optional<std::string> find_with_plan(const FinderPlan& plan, std::string_view configured) {
  if (auto hit = find_binary_candidates(configured, plan.path_names, resolve_rows(plan.further))) return hit;
  if (plan.codex_app)
    if (auto app = find_codex_windowsapps_binary()) return app;
  // Tested directly with is_hit, because find_binary_candidates would go through the PATH folders
  // a second time.
  for (const fs::path& c : resolve_rows(plan.after_app))
    if (is_hit(c)) return state::path_key(c);
  if (!plan.scan_roots.empty()) {
    std::vector<ScanRoot> roots;
    // Roots whose base is not set drop out here; if none remain, the scan finds nothing.
    for (const ScanRootRow& row : plan.scan_roots)
      if (auto base = base_folder(row.base, process_env)) roots.push_back({join(*base, row.rel), row.max_depth});
    if (auto found = scan_newest_exe_in_roots(roots, plan.scan_names)) return state::path_key(*found);
  }
  return std::nullopt;
}

// This finder and the two below differ only in the plan they pass on. A blank `configured` adds no
// candidate, so the search then starts with PATH.
std::optional<std::string> find_codex_binary(std::string_view configured) {
  return find_with_plan(finder_plan(Agent::Codex), configured);
}
std::optional<std::string> find_claude_binary(std::string_view configured) {
  return find_with_plan(finder_plan(Agent::Claude), configured);
}
std::optional<std::string> find_gemini_cli_binary(std::string_view configured) {
  return find_with_plan(finder_plan(Agent::GeminiCli), configured);
}

}  // namespace cli_providers

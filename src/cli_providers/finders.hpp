// Finding the agent command lines on this machine: the configured path first, then PATH,
// then the places each agent's installers use. Every call looks again; nothing is kept
// but the Codex desktop-app look-up, once per process.
#pragma once

#include "cli_providers/platform_kind.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli_providers {

namespace fs = std::filesystem;

// The finders' answer: the path key (canonical path text) of the first hit, or nothing.
std::optional<std::string> find_codex_binary(std::string_view configured);
std::optional<std::string> find_claude_binary(std::string_view configured);
std::optional<std::string> find_gemini_cli_binary(std::string_view configured);

// ---- The pieces the finders (and the agy finder of the ai module) are made of.

// Where a candidate or scan root lies: below the home folder, below a folder named by an
// environment variable (left out when it is not set), or a fixed path.
// CodexHome: Codex's own folder ($CODEX_HOME, else ~/.codex).
enum class Base { Home, CodexHome, AppData, LocalAppData, NpmPrefix, Fixed };
struct CandidateRow {
  Base base;
  std::string_view rel;
};
struct ScanRootRow {
  Base base;
  std::string_view rel;
  int max_depth;
};

// One agent's search on one platform, in the order it is tried.
struct FinderPlan {
  std::vector<std::string_view> path_names = {};  // joined to each PATH folder, in this order
  std::vector<CandidateRow> further = {};
  bool codex_app = false;                         // then the Codex desktop app's path
  std::vector<CandidateRow> after_app = {};       // then these
  std::vector<ScanRootRow> scan_roots = {};       // then the newest file named scan_names
  std::vector<std::string_view> scan_names = {};
};

enum class Agent { Agy, Codex, Claude, GeminiCli };
const FinderPlan& finder_plan(Agent agent, Platform platform = kThisPlatform);

// Environment access, replaceable for tests of the pure parts.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> process_env(std::string_view name);
// The folder a variable names; nothing when it is unset, empty or not valid UTF-8.
std::optional<fs::path> env_folder(std::string_view name, const EnvLookup& env = process_env);

// Candidate rows as paths; a row whose variable is not set is left out.
std::vector<fs::path> resolve_rows(const std::vector<CandidateRow>& rows, const EnvLookup& env = process_env);

// PATH as folders: ":"-separated here; on Windows ";"-separated with double quotes
// removed (";" inside quotes does not split). Empty entries are dropped.
std::vector<std::string> split_path_list(std::string_view value, Platform platform = kThisPlatform);

// An existing regular file, links followed; here it must also be executable.
bool is_hit(const fs::path& path);

// The configured path (trimmed, when not blank), each PATH folder joined with each name,
// then `further`; the first hit as its path key.
std::optional<std::string> find_binary_candidates(std::string_view configured, const std::vector<std::string_view>& names,
                                                  const std::vector<fs::path>& further);

struct ScanRoot {
  fs::path dir;
  int max_depth;
};
// The newest regular file (not a link) named one of `names` (ASCII case ignored) below
// the roots; equal times keep root order, then walk order. The path as walked.
std::optional<fs::path> scan_newest_exe_in_roots(const std::vector<ScanRoot>& roots,
                                                 const std::vector<std::string_view>& names);

// The Codex desktop app's executable, looked up once per process; this platform has no
// such app, so the answer here is nothing.
std::optional<std::string> find_codex_windowsapps_binary();

// Runs a whole plan.
std::optional<std::string> find_with_plan(const FinderPlan& plan, std::string_view configured);

}  // namespace cli_providers

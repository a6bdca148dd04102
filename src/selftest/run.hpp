// The self-test: the back end driven end to end through its tools, in a throw-away folder
// of the system temp folder, one line a scenario.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace selftest {

namespace fs = std::filesystem;
using state::Json;

// What the scenarios share: the fixtures of the run and its application state.
struct Run {
  fs::path root;       // twv_native_selftest_<8 hex digits> in the temp folder
  fs::path data_dir;   // root/data, made by the state
  fs::path project;    // root/proj
  fs::path test_tex;   // proj/test_doc.tex
  fs::path test_pdf;   // proj/test_doc.pdf (placeholder)
  std::string pdf_key;
  state::SharedState st;
  // States built to stand for a restart; they live until the run ends.
  std::vector<state::SharedState> restarts;

  // dispatch_tool_inner on the run's state (or `on`).
  Json tool(std::string_view name, const Json& args) const;
  Json tool_on(const state::SharedState& on, std::string_view name, const Json& args) const;
};

// Writes `bytes` to `path` (parents created); a failure is ignored, as the scenarios'
// fixtures are: the check that needs the file fails instead.
void write_fixture(const fs::path& path, std::string_view bytes);
// The whole file as text, or a failed check naming it.
std::string read_fixture(const fs::path& path);

// Each scenario makes its calls and checks, and throws CheckFailed at the first one that
// does not hold. Files by group: documents.cpp, workspace.cpp, agent_guards.cpp,
// writing_styles.cpp, quotas_usage.cpp, real_synctex.cpp.
void open_pdf_scenario(Run& run);
void annotation_scenario(Run& run);
void write_tex_scenario(Run& run);
void chat_threads_scenario(Run& run);
void unknown_tool_scenario(Run& run);
void synctex_fallback_scenario(Run& run);
void reopen_workspace_scenario(Run& run);
void initial_target_scenario(Run& run);
void agy_prompt_overflow_scenario(Run& run);
void agy_effort_conflict_scenario(Run& run);
void writing_styles_scenario(Run& run);
void cli_providers_scenario(Run& run);
void quota_parsers_scenario(Run& run);
void live_ui_scenario(Run& run);
void usage_stats_scenario(Run& run);
// Runs only when TWV_SELFTEST_SYNCTEX_PDF names an existing PDF compiled with SyncTeX;
// answers the line to print, or "" when it did not run.
std::string real_synctex_step(Run& run);

// The environment variable that names the real compiled PDF of the SyncTeX step.
inline constexpr const char* kSynctexPdfEnv = "TWV_SELFTEST_SYNCTEX_PDF";
// Test seam: the first check of the scenario with this number (1..15) fails.
inline constexpr const char* kFailScenarioEnv = "TWV_SELFTEST_FAIL_SCENARIO";

// The whole run: 0 when every scenario passed, 1 otherwise. Removes everything it made on
// every way out.
int run_self_test();

}  // namespace selftest

// The run: fixtures, the scenarios in their fixed order, the report and the clean-up.
#include "ai/settings.hpp"
#include "app/command_channel.hpp"
#include "app/dispatcher.hpp"
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "files/placeholder_pdf.hpp"
#include "platform/dialogs.hpp"
#include "platform/secret_store.hpp"
#include "platform/standard_output.hpp"
#include "selftest/checks.hpp"
#include "selftest/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

namespace selftest {

Json Run::tool(std::string_view name, const Json& args) const { return app::dispatch_tool_inner(st, name, args); }

Json Run::tool_on(const state::SharedState& on, std::string_view name, const Json& args) const {
  return app::dispatch_tool_inner(on, name, args);
}

void write_fixture(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  (void)state::write_file_bytes(path, bytes);
}

std::string read_fixture(const fs::path& path) {
  auto text = state::read_text_file(path);
  check(text.has_value(), "cannot read " + path.string() + (text ? "" : ": " + text.error()));
  return *text;
}

namespace {

constexpr std::string_view kTestSource =
    "\\documentclass{article}\n\\begin{document}\nHello $x^2$.\n\\end{document}\n";

struct Scenario {
  void (*run)(Run&);
  const char* line;
};

constexpr Scenario kScenarios[] = {
    {open_pdf_scenario, "[PASS] open_pdf + stat_pdf + list_pdfs"},
    {annotation_scenario, "[PASS] save_annotation + list_annotations (incl. smart no-screenshot & sourceRef)"},
    {write_tex_scenario, "[PASS] write_tex_file + snapshot"},
    {chat_threads_scenario, "[PASS] ai_chat_threads + per-project isolation + noProject guard"},
    {unknown_tool_scenario, "[PASS] unknown tool guard"},
    {synctex_fallback_scenario, "[PASS] synctex_inverse text-match fallback"},
    {reopen_workspace_scenario,
     "[PASS] reopen restores last workspace folder (incl. last PDF & tex-only folder)"},
    {initial_target_scenario, "[PASS] initial CLI target filter rejects non-pdf/tex files"},
    {agy_prompt_overflow_scenario, "[PASS] agy CLI long-prompt overflow guard (os error 206 prevention)"},
    {agy_effort_conflict_scenario, "[PASS] agy model/effort conflict guard"},
    {writing_styles_scenario,
     "[PASS] writing style profiles CRUD, versioned save, external multi-AI sync & clarify parser"},
    {cli_providers_scenario,
     "[PASS] multi-CLI providers (Claude/Codex/Gemini/Custom CLI) & bundled Claude config"},
    {quota_parsers_scenario, "[PASS] AI subscription quota parsers & Codex model auto-scanner"},
    {live_ui_scenario, "[PASS] live UI override bundle loader"},
    {usage_stats_scenario, "[PASS] ai usage stats (calls, tokens, cache hit rate & reset)"},
};

// The root folder for this run; the folder itself is made with the project folder.
fs::path new_root() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / ("twv_native_selftest_" + state::uuid_hex_prefix(8));
}

// Keyring entries are named by the data folder, so the run's entries are its own; none is
// written by a scenario, and any that were are dropped with the folder.
void forget_keyring_entries(const fs::path& data_dir) {
  for (const ai::ProviderKeySlot& slot : ai::kProviderKeySlots)
    (void)platform::system_secret_store().remove(ai::provider_secret_name(data_dir, slot));
}

// Removes the root folder and the run's keyring entries when the run ends, whichever way
// it ends; a termination signal runs it too.
class Cleanup {
 public:
  explicit Cleanup(fs::path root) : root_(std::move(root)) {
    app::set_termination_cleanup([root = root_] {
      std::error_code ec;
      fs::remove_all(root, ec);
    });
  }
  ~Cleanup() {
    app::set_termination_cleanup(nullptr);
    if (keyring_used_) forget_keyring_entries(root_ / "data");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void keyring_used() { keyring_used_ = true; }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

 private:
  fs::path root_;
  bool keyring_used_ = false;
};

// Everything that would reach the user's home folder reaches the run's own one instead:
// the agents' files, their model caches and quota records, the web view's data folder.
void use_own_home(const fs::path& home) {
  std::error_code ec;
  fs::create_directories(home, ec);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("USERPROFILE");
  ::unsetenv("HOMEDRIVE");
  ::unsetenv("HOMEPATH");
  ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  ::unsetenv("TAVRIN_DATA_DIR");
  ::unsetenv("TWV_LIVE_WEB_DIR");
}

int forced_failure_scenario() {
  const char* v = std::getenv(kFailScenarioEnv);
  if (!v || !*v) return 0;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return (*end == '\0' && n >= 1 && n <= 15) ? static_cast<int>(n) : 0;
}

void print_line(std::FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

int run_self_test() {
  ::setenv("TWV_SKIP_EXTERNAL_SYNC", "1", 1);
  // The report's lines alone on standard output (the SyncTeX parser prints there too).
  std::FILE* report = platform::claim_standard_output();
  Run run;
  run.root = new_root();
  Cleanup cleanup(run.root);
  run.data_dir = run.root / "data";
  run.project = run.root / "proj";
  run.test_tex = run.project / "test_doc.tex";
  run.test_pdf = run.project / "test_doc.pdf";
  std::error_code ec;
  fs::create_directories(run.project, ec);
  use_own_home(run.root / "home");
  write_fixture(run.test_tex, kTestSource);
  if (auto err = files::write_minimal_placeholder_pdf(run.test_pdf, "Self Test")) {
    print_line(stderr, "[FAIL] create minimal pdf: " + *err);
    return 1;
  }
  try {
    run.st = state::AppState::create(run.data_dir, std::nullopt, platform::no_dialogs());
    cleanup.keyring_used();
    run.pdf_key = state::path_key(run.test_pdf);
    int forced = forced_failure_scenario();
    int number = 0;
    for (const Scenario& s : kScenarios) {
      if (++number == forced) force_next_check_failure();
      s.run(run);
      print_line(report, s.line);
    }
    if (std::string line = real_synctex_step(run); !line.empty()) print_line(report, line);
  } catch (const CheckFailed& e) {
    print_line(stderr, std::string("[FAIL] ") + e.what());
    return 1;
  } catch (const std::exception& e) {
    print_line(stderr, std::string("[FAIL] unexpected error: ") + e.what());
    return 1;
  }
  return 0;
}

}  // namespace selftest

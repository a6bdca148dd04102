/*
 * Decides whether an agent is signed in and, if not, starts its sign-in or its installer. Both
 * entry points look up the kind's row in kKinds, then let that row's finder locate the program.
 * ensure_external_cli_logged_in probes first and hands over to launch_external_cli_setup only when
 * the probe fails; the launch itself never probes. Codex and Claude sign in through the background
 * process of start_sign_in, while Gemini and the installers get a console window.
 */
#include "cli_providers/sign_in.hpp"

#include "cli_providers/claude_cli.hpp"
#include "cli_providers/codex_models.hpp"
#include "cli_providers/command.hpp"
#include "cli_providers/console_scripts.hpp"
#include "cli_providers/finders.hpp"
#include "cli_providers/sign_in_process.hpp"
#include "core/command_thread.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"

#include <optional>
#include <string>

namespace cli_providers {
namespace {

using state::Json;

enum class Kind { Codex, Claude, Gemini };

// Ties a kind's outside name to what differs between agents: the settings key of its path, its
// finder, its console title and its installer. A new agent needs a row here and a case in
// signed_in.
struct KindRow {
  std::string_view kind;
  Kind id;
  const char* path_setting;
  std::optional<std::string> (*find)(std::string_view);
  std::string_view console_title;
  InstallKind install;
};

const KindRow kKinds[] = {
    {"codex_cli", Kind::Codex, "codexCliPath", &find_codex_binary, "OpenAI Codex CLI Setup", InstallKind::CodexCli},
    {"claude_cli", Kind::Claude, "claudeCliPath", &find_claude_binary, "Claude Code CLI Setup", InstallKind::ClaudeCli},
    {"gemini_cli", Kind::Gemini, "geminiCliPath", &find_gemini_cli_binary, "Google Gemini CLI Setup",
     InstallKind::GeminiCli},
};

// Exact match: case counts and nothing is trimmed.
const KindRow* kind_of(std::string_view kind) {
  for (const KindRow& k : kKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

// The configured path is only an input to the finder, whose answer decides which program is used.
std::optional<std::string> find_agent(const KindRow& k, const Json& settings) {
  return k.find(state::json_string_or(settings, k.path_setting));
}

fs::path codex_auth_file() { return codex_home_dir() / "auth.json"; }

// Only Claude is asked by running exe, which can block up to the status limit. Codex and Gemini
// are judged from files and the environment, so their answer says that credentials are present,
// not that the service accepts them.
bool signed_in(const KindRow& k, const std::string& exe) {
  fs::path home = state::home_dir();
  switch (k.id) {
    case Kind::Codex: {
      auto text = state::read_text_file(codex_auth_file());
      return text && codex_auth_file_signed_in(*text);
    }
    case Kind::Claude:
      return claude_signed_in(exe);
    case Kind::Gemini: {
      // The error_code overload does not throw; a failed check counts as no file, and the API key
      // is tried next.
      std::error_code ec;
      if (fs::is_regular_file(home / ".gemini" / "oauth_creds.json", ec)) return true;
      auto key = process_env("GEMINI_API_KEY");
      return key && !state::is_blank(*key);
    }
  }
  return false;
}

// True for any JSON object, signed in or not. This separates a file that merely lacks credentials,
// which a new login may replace, from one whose content is not understood.
bool codex_auth_file_readable(const fs::path& file) {
  auto text = state::read_text_file(file);
  if (!text) return false;
  auto doc = state::parse_json(*text);
  return doc && doc->is_object();
}

}  // namespace

// A non-empty tokens object or a non-blank key is enough. {"tokens": {}} alone gives false, but
// the same text with "OPENAI_API_KEY": "k" gives true.
bool codex_auth_file_signed_in(std::string_view auth_json_text) {
  auto doc = state::parse_json(auth_json_text);
  if (!doc) return false;
  const Json* tokens = state::json_get(*doc, "tokens");
  if (tokens && tokens->is_object() && !tokens->empty()) return true;
  auto key = state::json_string(*doc, "OPENAI_API_KEY");
  return key && !state::is_blank(*key);
}

bool claude_status_signed_in(std::string_view status_output) {
  auto doc = state::parse_json(state::trim_unicode(status_output));
  if (!doc) return false;
  // A missing loggedIn counts as signed out.
  return state::json_bool(*doc, "loggedIn").value_or(false);
}

bool claude_signed_in(const std::string& exe, std::chrono::milliseconds limit) {
  platform::ProcessSpec spec = build_cli_command(exe, {"auth", "status"});
  spec.timeout = limit;
  spec.max_output_bytes = 1u << 20;
  state::hand_off_command_thread();  // the commands behind this one need not wait for it
  platform::ProcessResult run = platform::run_process(spec);
  // The tests run left to right, so partial output from a run that timed out is never parsed. The
  // exit code is not consulted.
  return run.started && !run.timed_out && claude_status_signed_in(state::utf8_lossy(run.out));
}

// May start a login as a side effect, so the checks go from harmless to active: known kind,
// program found, signed in, Codex file readable, and only then the launch.
Json ensure_external_cli_logged_in(std::string_view kind, const Json& settings) {
  const KindRow* k = kind_of(kind);
  // An unknown kind reports loggedIn true, unlike a known agent that is not found, and carries no
  // kind key.
  if (!k) return state::bare_ok(Json{{"found", false}, {"loggedIn", true}, {"launchedLogin", false}});
  auto exe = find_agent(*k, settings);
  if (!exe) return state::bare_ok(Json{{"found", false}, {"loggedIn", false}, {"launchedLogin", false}, {"kind", std::string(kind)}});
  if (signed_in(*k, *exe))
    return state::bare_ok(Json{{"found", true}, {"loggedIn", true}, {"launchedLogin", false}, {"kind", std::string(kind)}});
  // `codex login` replaces the sign-in file as it starts: one that is there but cannot be
  // read (a shape of another version, say) is left to the author's own click on sign-in.
  if (k->id == Kind::Codex && state::is_file(codex_auth_file()) && !codex_auth_file_readable(codex_auth_file()))
    return state::bare_ok(Json{{"found", true}, {"loggedIn", false}, {"launchedLogin", false}, {"kind", std::string(kind)}});
  // The launch looks the agent up again by itself, from the same kind and settings.
  Json launch = launch_external_cli_setup(kind, settings);
  // Only the background sign-in of Codex and Claude sets directBrowser; for a console launch the
  // key is absent and is reported as false.
  const Json* direct = state::json_get(launch["structuredContent"], "directBrowser");
  return state::bare_ok(Json{{"found", true},
                             {"loggedIn", false},
                             {"launchedLogin", true},
                             {"directBrowser", direct && direct->is_boolean() && direct->get<bool>()},
                             {"kind", std::string(kind)}});
}

Json launch_external_cli_setup(std::string_view kind, const Json& settings) {
  const KindRow* k = kind_of(kind);
  if (!k) return state::bare_ok(Json{{"launched", false}, {"error", "Unknown CLI kind"}});
  auto exe = find_agent(*k, settings);
  // Whether the sign-in or the console started makes no difference to the answer.
  if (!exe) {
    (void)open_agent_console(install_console(k->install, k->console_title, default_installer_url(k->install)));
    return state::bare_ok(Json{{"launched", true}, {"found", false}, {"kind", std::string(kind)}});
  }
  if (k->id == Kind::Gemini) {
    (void)open_agent_console(
        sign_in_console(k->console_title, "Sign in to Google Gemini CLI below, then close this window.", *exe));
    return state::bare_ok(Json{{"launched", true}, {"found", true}, {"kind", std::string(kind)}});
  }
  std::vector<std::string> args = k->id == Kind::Codex ? std::vector<std::string>{"login"} : claude_sign_in_args();
  // Ends a sign-in still running from an earlier call, whichever agent it was for, before starting
  // this one.
  start_sign_in(build_cli_command(*exe, args));
  return state::bare_ok(Json{{"launched", true}, {"directBrowser", true}, {"found", true}, {"kind", std::string(kind)}});
}

}  // namespace cli_providers

/*
 * Runs one chat turn through a command line engine and turns its answer into a TurnOutcome.
 * run_via_external_cli picks the session to resume, if the engine has one, and gets from
 * engine_run a single callable that hides how the engines differ in their parameters. It calls
 * that once, and a second time with a fresh session and the recap when a resumed run fails for any
 * reason but a stop. For Claude Code and Codex CLI the session id that results also keys the usage
 * share and goes into the outcome.
 */
#include "ai/cli_turn.hpp"

#include "ai/prompt_blocks.hpp"
#include "ai/settings.hpp"
#include "ai/usage_stats.hpp"
#include "cli_providers/claude_cli.hpp"
#include "cli_providers/codex_cli.hpp"
#include "cli_providers/codex_models.hpp"
#include "cli_providers/custom_cli.hpp"
#include "cli_providers/gemini_cli.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace ai {
namespace {

using Kind = ProviderCred::Kind;
using cli_providers::CliRunResult;

// What one run of the engine gave: the reply (for Gemini CLI and the template the text the
// job shows, shared) and, for Claude Code and Codex CLI, the session and its usage.
struct EngineReply {
  state::SharedText reply;
  std::optional<std::string> session_id;
  std::optional<usage::TokenUsage> usage;
};
using RunResult = state::Result<EngineReply>;

// Runs the engine once; a session to resume only for Claude Code and Codex CLI.
using EngineRun = std::function<RunResult(const std::string& prompt, const std::optional<std::string>& session)>;

// Gemini CLI and the template give a reply alone.
RunResult reply_only(state::Result<state::SharedText> reply) {
  if (!reply) return RunResult::fail(reply.error());
  return RunResult::ok(EngineReply{std::move(*reply), std::nullopt, std::nullopt});
}

// The session id may be missing even after a successful run; run_via_external_cli then falls back
// to the id it resumed.
RunResult with_session(state::Result<CliRunResult> run) {
  if (!run) return RunResult::fail(run.error());
  return RunResult::ok(EngineReply{std::move(run->reply), std::move(run->session_id), std::move(run->usage)});
}

// The callable holds `in`, `prep`, `dirs` and `progress` by reference, so all four must outlive
// it: the caller keeps `dirs` and the watching callback as named locals, since a temporary would
// dangle. `read_only` is a local of this function and is therefore captured by value.
EngineRun engine_run(const ChatTurnInputs& in, const AgentTurnPrep& prep, const std::vector<std::string>& dirs,
                     const ProgressCallback& progress) {
  const bool read_only = prep.mode.read_only;
  switch (in.engine.kind) {
    case Kind::ClaudeCli:
      return [&, read_only](const std::string& prompt, const std::optional<std::string>& session) {
        cli_providers::ClaudeRunParams p;
        p.exe = in.engine.value;
        p.prompt = prompt;
        p.cwd = prep.root;
        p.read_only = read_only;
        p.agent_mode = state::json_string_or(in.settings, "agyAgentMode", "auto");
        p.model = state::json_string_or(in.settings, "claudeCliModel", "");
        p.add_dirs = dirs;
        p.session_id = session;
        return with_session(cli_providers::exec_claude_cli_with_session(p, in.cancel, progress));
      };
    case Kind::CodexCli:
      return [&, read_only](const std::string& prompt, const std::optional<std::string>& session) {
        cli_providers::CodexRunParams p;
        p.codex_path = in.engine.value;
        p.prompt = prompt;
        p.cwd = prep.root;
        p.work_dir = prep.tmp_dir;
        p.images = prep.screenshots.files;
        p.read_only = read_only;
        p.add_dirs = dirs;
        p.resume_id = session;
        return with_session(
            cli_providers::exec_codex_cli_with_session(p, state::json_string_or(in.settings, "codexCliModel", ""),
                                                       cli_providers::codex_home_dir(), in.cancel, progress));
      };
    case Kind::GeminiCli:
      // The session argument is ignored: run_via_external_cli leaves it empty for this kind and
      // for the template, so their prompt carries the recap on each turn.
      return [&, read_only](const std::string& prompt, const std::optional<std::string>&) {
        return reply_only(cli_providers::exec_gemini_cli(in.engine.value, prompt, prep.root, read_only,
                                                         state::json_string_or(in.settings, "geminiCliModel", ""),
                                                         in.cancel, progress, dirs));
      };
    default:
      // The template is the author's own command line: {cwd} is all it is given.
      return [&](const std::string& prompt, const std::optional<std::string>&) {
        return reply_only(cli_providers::exec_custom_cli(in.engine.value, prompt, prep.root, prep.tmp_dir,
                                                         state::json_string_or(in.settings, "customCliModel", ""),
                                                         in.cancel, progress));
      };
  }
}

// Codex and Claude Code report a running total for their session (Codex the thread's
// tokens, Claude Code the session's cost): the turn keeps its own share.
std::optional<usage::TokenUsage> own_share(const ChatTurnInputs& in, Kind kind, const std::optional<usage::TokenUsage>& usage,
                                    const std::optional<std::string>& session) {
  // Without a session there is no key to hold a running total under, so the figure passes through
  // unchanged.
  if (!usage || !session) return usage;
  const bool codex = kind == Kind::CodexCli;
  // The prefix keeps the two engines' ids apart: session "ab1" of Codex is counted under
  // "codex_cli::ab1", the same text from Claude Code under "claude_cli::ab1".
  return take_session_share(*in.st, (codex ? "codex_cli::" : "claude_cli::") + *session, *usage,
                            RunningTotals{codex, !codex});
}

// Reached only after a resumed run, so any kind other than ClaudeCli is CodexCli here.
const char* expired_stage(Kind kind) {
  return kind == Kind::ClaudeCli ? "Claude session expired, starting fresh with context..."
                                 : "Codex session expired, starting fresh with context...";
}

}  // namespace

// The turn's extra folder comes first, then those of the settings in their order; the root, empty
// texts and repeats are dropped. With root R, extra folder A and settings A, R, B the result is A,
// B. Folders are compared as path_key text, so `prep.extra_folder` must already have that form to
// be recognised as a repeat.
std::vector<std::string> agent_extra_dirs(const AgentTurnPrep& prep, const Json& settings) {
  std::vector<std::string> dirs;
  auto add = [&](const std::string& dir) {
    if (dir.empty() || dir == state::path_key(prep.root)) return;
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  };
  if (prep.extra_folder) add(*prep.extra_folder);
  for (const fs::path& dir : existing_extra_dirs(settings)) add(state::path_key(state::canonical_path(dir)));
  return dirs;
}

std::optional<std::string> claude_resume_session(const ChatTurnInputs& in) {
  return cli_providers::safe_session_id(in.claude_session_id);
}

std::optional<std::string> codex_resume_thread(const ChatTurnInputs& in, bool read_only) {
  auto id = cli_providers::safe_session_id(in.codex_thread_id);
  // A resumed thread keeps the sandbox it was started with.
  if (id && read_only && in.codex_thread_read_only != true) return std::nullopt;
  // An unknown sandbox is treated differently in the two directions: with nothing recorded, a
  // read-only turn starts a new thread, because the old one might be able to write, while a
  // writing turn resumes it.
  if (id && !read_only && in.codex_thread_read_only == true) return std::nullopt;
  return id;
}

state::Result<TurnOutcome> run_via_external_cli(const ChatTurnInputs& in, const AgentTurnPrep& prep,
                                                const ProgressCallback& progress) {
  using R = state::Result<TurnOutcome>;
  const Kind kind = in.engine.kind;
  std::optional<std::string> session;
  if (kind == Kind::ClaudeCli) session = claude_resume_session(in);
  if (kind == Kind::CodexCli) session = codex_resume_thread(in, prep.mode.read_only);

  const std::string recap = format_prior_history_recap(in.thread_messages);
  auto prompt_with = [&](bool recap_wanted) {
    return assemble_cli_prompt(recap, prep.annotation_block, prep.excerpts, prep.styles, prep.mode.text, recap_wanted);
  };

  // Whether the agent got further than starting: a stopped run that did was answered.
  bool worked = false;
  // A stage such as "Running x" leaves `worked` false, any other stage sets it, and it stays set
  // through a second run.
  ProgressCallback watched = ProgressCallback::watching(
      progress, [&](std::string_view stage) { worked = worked || !state::starts_with(stage, "Running "); });
  const std::vector<std::string> dirs = agent_extra_dirs(prep, in.settings);
  EngineRun run = engine_run(in, prep, dirs, watched);
  // A resumed session already knows the conversation.
  RunResult result = run(prompt_with(!session), session);
  std::optional<std::string> resumed = session;
  auto stopped = [](const RunResult& r) { return r.error().find(cli_providers::kStoppedText) != std::string::npos; };
  // Any failure of a resumed run except a stop is taken as an expired session. A stop must not
  // lead to a second run.
  if (!result && session && !stopped(result)) {
    // Reported to `progress` directly: through `watched` this text, which does not begin with
    // "Running ", would count as work by the agent.
    if (progress) progress(expired_stage(kind), "");
    result = run(prompt_with(true), std::nullopt);
    // The old session must not be kept as the fallback id for a run that did not use it.
    resumed.reset();
  }
  if (!result) {
    // Lets fail_turn count the call, though without usage figures. `in.answered` must not be null
    // here.
    if (worked && stopped(result)) in.answered->answered = true;
    return R::fail(result.error());
  }

  TurnOutcome out;
  out.reply_text = std::move(result->reply);
  if (kind == Kind::ClaudeCli || kind == Kind::CodexCli) {
    std::optional<std::string> id = result->session_id ? result->session_id : resumed;
    out.usage = own_share(in, kind, result->usage, id);
    if (kind == Kind::ClaudeCli) out.claude_session_id = id;
    if (kind == Kind::CodexCli) {
      out.codex_thread_id = id;
      // Stored beside the thread id because codex_resume_thread needs both to decide whether a
      // later turn may resume.
      out.codex_thread_read_only = prep.mode.read_only;
    }
  }
  return R::ok(std::move(out));
}

}  // namespace ai

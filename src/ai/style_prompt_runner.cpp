/*
 * Runs one prompt on the engine the settings pick and returns the reply together with a function
 * that counts the call, which the caller invokes later with the app state. A web provider is
 * answered by a single HTTP request. Every other engine goes through run_engine, which brings the
 * different runner results to one AgentReply, so that run_on_agent can mask, trim and count them
 * in one place. A failed run carries no count function, except an agent stopped after it had begun
 * to answer.
 */
#include "ai/style_prompt_runner.hpp"

#include "ai/agy_style_run.hpp"
#include "ai/http_ai.hpp"
#include "ai/key_mask.hpp"
#include "ai/provider_choice.hpp"
#include "ai/settings.hpp"
#include "ai/usage_stats.hpp"
#include "cli_providers/claude_cli.hpp"
#include "cli_providers/codex_cli.hpp"
#include "cli_providers/codex_models.hpp"
#include "cli_providers/custom_cli.hpp"
#include "cli_providers/gemini_cli.hpp"
#include "core/text.hpp"

#include <system_error>

namespace ai {

namespace fs = std::filesystem;
using Kind = ProviderCred::Kind;
using RunResult = state::Result<styles::StyleRunReply>;

namespace {

// What an agent engine's run gave: its reply (untrimmed) and the tokens it reported.
struct AgentReply {
  std::string reply;
  std::optional<usage::TokenUsage> usage;
};
using AgentResult = state::Result<AgentReply>;

// The bucket and the tokens are captured by value because the returned function runs after the
// engine and settings it was built from are gone. Whether the call counts as ok is decided by
// whoever invokes it.
styles::CountCall counting(const UsageMeta& bucket, std::optional<usage::TokenUsage> usage) {
  return [bucket, usage = std::move(usage)](state::AppState& st, bool ok) {
    record_ai_usage(st, bucket.provider_id, bucket.provider_label, bucket.model, usage, ok);
  };
}

styles::StyleRun run_on_web_provider(const ProviderCred& engine, const AiSettings& settings, const std::string& label,
                                     const std::string& user_prompt, const std::string& system_prompt,
                                     const styles::StyleProgress& progress) {
  // The second argument is the partial reply, empty here because nothing is streamed. `progress`
  // may be an empty function, so it is tested before the call.
  if (progress) progress("Synthesizing Markdown style guide via " + label + "...", "");
  HttpAiRequest request = make_http_ai_request(engine, settings);
  request.system_prompt = system_prompt;
  request.user_prompt = user_prompt;
  HttpAiResult result = call_http_ai(request);
  if (!result.ok) return {RunResult::fail(result.error)};
  return {RunResult::ok({state::trim_unicode(result.reply_text), label}),
          counting(engine.usage_meta(settings), std::move(result.usage))};
}

// For the runners that give text alone. The empty usage means "no tokens reported", not zero
// tokens, and a successful call is still counted.
AgentResult reply_only(state::Result<state::SharedText> reply) {
  if (!reply) return AgentResult::fail(reply.error());
  return AgentResult::ok({reply->str(), std::nullopt});
}

AgentResult with_usage(state::Result<cli_providers::CliRunResult> run) {
  if (!run) return AgentResult::fail(run.error());
  return AgentResult::ok({std::move(run->reply), std::move(run->usage)});
}

// Each engine read-only in the work folder, with no extra folder and no session: a fresh
// session's or thread's reported totals are the call's own.
AgentResult run_engine(const ProviderCred& engine, const AiSettings& settings, const std::string& prompt,
                       const fs::path& work_dir, const state::CancelFlag& cancel,
                       const cli_providers::ProgressCallback& progress) {
  // A setting that is missing gives an empty model name, which is handed to the runner as it is.
  auto model = [&](const char* key) { return state::json_string_or(settings, key, ""); };
  switch (engine.kind) {
    case Kind::Agy: {
      auto run = run_agy_style_prompt(engine.value, prompt, work_dir, settings, cancel, progress);
      if (!run) return AgentResult::fail(run.error());
      return AgentResult::ok({std::move(run->reply), std::move(run->usage)});
    }
    case Kind::ClaudeCli: {
      cli_providers::ClaudeRunParams p;
      p.exe = engine.value;
      p.prompt = prompt;
      p.cwd = work_dir;
      p.read_only = true;
      p.agent_mode = "accept-edits";
      p.model = model("claudeCliModel");
      return with_usage(cli_providers::exec_claude_cli_with_session(p, cancel, progress));
    }
    case Kind::CodexCli: {
      cli_providers::CodexRunParams p;
      p.codex_path = engine.value;
      p.prompt = prompt;
      p.cwd = work_dir;
      p.work_dir = work_dir;
      p.read_only = true;
      return with_usage(cli_providers::exec_codex_cli_with_session(p, model("codexCliModel"),
                                                                   cli_providers::codex_home_dir(), cancel, progress));
    }
    case Kind::GeminiCli:
      return reply_only(cli_providers::exec_gemini_cli(engine.value, prompt, work_dir, true, model("geminiCliModel"),
                                                       cancel, progress));
    // Takes the custom CLI and any other kind without a case above. Web providers do not get here,
    // since run_style_synthesis_prompt sends them elsewhere first.
    default:
      return reply_only(cli_providers::exec_custom_cli(engine.value, prompt, work_dir, work_dir,
                                                       model("customCliModel"), cancel, progress));
  }
}

// Holds a reference, so the path must outlive it. The error code form of remove_all is used so
// that a folder that cannot be removed does not throw out of a destructor, which would end the
// program.
struct FolderRemover {
  const fs::path& dir;
  ~FolderRemover() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

styles::StyleRun run_on_agent(const ProviderCred& engine, const AiSettings& settings, const std::string& label,
                              const std::string& prompt, const fs::path& work_dir, const state::CancelFlag& cancel,
                              const styles::StyleProgress& progress) {
  // An agent may print a provider key it was given (its environment holds them); its
  // reports reach the page.
  const KeyMask mask(configured_provider_keys(settings));
  // Whether the agent got further than its start: a run stopped after that was answering.
  bool answering = false;
  cli_providers::ProgressCallback report = [&](const std::string& stage, const std::string& partial) {
    // Stays true once set: "Running x" leaves it false, the next stage with another beginning sets
    // it, and a later "Running y" does not clear it.
    answering = answering || !state::starts_with(stage, "Running ");
    if (progress) progress(mask(stage), mask(partial));
  };
  (void)cli_providers::ensure_real_folder(work_dir);  // a failure shows when the agent cannot start there
  // A placeholder that run_engine's result replaces. It is declared outside the block so that the
  // reply outlives the removal of the folder.
  AgentResult run = AgentResult::fail("");
  {
    FolderRemover remover{work_dir};  // on every way out, a throw included
    run = run_engine(engine, settings, prompt, work_dir, cancel, report);
  }
  if (!run) {
    const std::string& error = run.error();
    // A stop is known only by its exact text, so the error is compared before it is masked. The
    // agy run has a stop text of its own, hence the two comparisons. Any other error, a time limit
    // included unless it uses one of these texts, is not counted.
    const bool stopped = error == cli_providers::kStoppedText || error == kAgyStyleStoppedText;
    // A stopped call counts without the tokens: the agent reports them only at its end.
    return {RunResult::fail(mask(error)), answering && stopped ? counting(engine.usage_meta(settings), std::nullopt)
                                                               : styles::CountCall()};
  }
  return {RunResult::ok({mask(state::trim_unicode(run->reply)), label}),
          counting(engine.usage_meta(settings), std::move(run->usage))};
}

}  // namespace

styles::StyleRun run_style_synthesis_prompt(const fs::path& data_dir, const std::string& user_prompt,
                                            const std::string& system_prompt, const fs::path& work_dir,
                                            const state::CancelFlag& cancel, const styles::StyleProgress& progress) {
  const AiSettings settings = load_ai_config(data_dir);
  auto engine = pick_provider(settings);
  // Without a usable engine nothing has started: there is no call to count, and the work folder is
  // neither made nor removed.
  if (!engine) return {RunResult::fail(engine.error())};
  const std::string label = engine->display_label(settings);
  // The web branch gets the two prompts apart and is not given the work folder, which therefore
  // stays as the caller left it.
  if (engine->is_http()) return run_on_web_provider(*engine, settings, label, user_prompt, system_prompt, progress);
  return run_on_agent(*engine, settings, label, system_prompt + "\n\n" + user_prompt, work_dir, cancel, progress);
}

}  // namespace ai

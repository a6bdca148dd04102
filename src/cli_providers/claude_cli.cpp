/*
 * Runs Claude Code and turns its event lines into a reply, a session id and usage.
 * read_claude_event_line folds each line into a ClaudeEventState: deltas and assistant messages
 * build the streamed text, and the result event brings the final text or the error. After the run
 * claude_reply picks the best text there is. exec_claude_cli_with_session then tests for a missing
 * sign-in, next for a provider error, and then weighs the exit code against the reply, and that
 * order decides which message the user sees.
 */
#include "cli_providers/claude_cli.hpp"

#include "cli_providers/ansi.hpp"
#include "cli_providers/command.hpp"
#include "usage/event_fields.hpp"
#include "cli_providers/sign_in_process.hpp"
#include "core/text.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace cli_providers {
namespace {

using state::Json;

// Claude Code's own stand-in for a reply it could not get (a refused key, a provider
// error): its model is "<synthetic>".
constexpr std::string_view kSyntheticModel = "<synthetic>";

// Joins the text blocks with nothing between them and skips blocks of other types.
std::string text_of(const std::vector<usage::EventFields>& content) {
  std::string text;
  for (const usage::EventFields& block : content)
    if (block.text_is("type", "text"))
      if (std::optional<std::string> t = block.text("text")) text += *t;
  return text;
}

void read_assistant(ClaudeEventState& st, const usage::EventFields& message, const ProgressCallback& progress) {
  // Returns before the model, usage and streamed text are touched, so the made-up message cannot
  // pass for a reply. Its text is kept apart and serves as failure detail.
  if (message.text_is("model", kSyntheticModel)) {
    st.synthetic = true;
    st.synthetic_text = state::trim_unicode(text_of(message.objects("content")));
    return;
  }
  if (std::optional<std::string> model = message.text("model"); model && !state::is_blank(*model))
    st.model = state::trim_unicode(*model);
  // Parsed after the model has been updated, so the usage is counted under the model this message
  // names.
  if (std::optional<usage::EventFields> usage = message.object("usage"))
    if (auto u = usage::parse_anthropic_usage_fields(*usage, st.model, std::nullopt)) st.usage = std::move(u);
  const std::vector<usage::EventFields> content = message.objects("content");
  if (content.empty()) return;
  const std::string& before = st.streamed;  // unchanged until the text below replaces it
  std::string text;
  for (const usage::EventFields& block : content) {
    std::optional<std::string> type = block.text("type");
    if (!type) continue;
    if (*type == "text") {
      if (std::optional<std::string> t = block.text("text")) text += *t;
    } else if (*type == "tool_use") {
      std::optional<std::string> name = block.text("name");
      // Sends the old text with its full length as the unchanged part: a tool call changes the
      // stage and not the reply.
      progress("Claude: " + (name ? *name : std::string("tool")) + "...", before, before.size());
    }
  }
  // A message with tool calls alone leaves the text streamed so far in place.
  if (text.empty()) return;
  // The whole message replaces the streamed text instead of being appended, since its deltas may
  // already be in there and would show twice.
  st.streamed = std::move(text);
  progress(kStreamingStage, st.streamed);
}

void read_result(ClaudeEventState& st, const usage::EventFields& event) {
  bool error = event.boolean("is_error").value_or(false);
  // An error result also ends a turn that completed but had a tool refused (plan mode):
  // only one that ended on the provider's error, or with a reply Claude Code made up,
  // is a failed turn.
  std::optional<Json> api_status = error ? event.value("api_error_status") : std::nullopt;
  // For example, is_error with a numeric api_error_status of 401 is a provider error. With no
  // numeric status, no "api_error" reason and no synthetic message before it, the same event sets
  // st.error alone, and a streamed reply can still be returned.
  bool provider_error =
      error && ((api_status && api_status->is_number()) || event.text_is("terminal_reason", "api_error") || st.synthetic);
  if (provider_error) st.provider_error = true;
  // An error's text goes to st.error and not to result_text, so claude_reply does not return it as
  // an answer. A blank result without an error is ignored, which lets the streamed text stand.
  if (std::optional<std::string> result = event.text("result")) {
    if (error)
      st.error = state::trim_unicode(*result);
    else if (!state::is_blank(*result))
      st.result_text = std::move(*result);
  }
  std::optional<double> cost;
  if (std::optional<Json> c = event.value("total_cost_usd"); c && c->is_number()) cost = c->get<double>();
  // nlohmann objects keep their keys sorted by bytes: begin() is the first in byte order.
  if (std::optional<Json> mu = event.value("modelUsage"); mu && mu->is_object() && !mu->empty())
    if (!state::is_blank(mu->begin().key())) st.model = state::trim_unicode(mu->begin().key());
  // Comes after the model update above, so the run's usage is filed under the modelUsage name. It
  // replaces the usage taken from single messages, and it alone carries the cost.
  if (std::optional<usage::EventFields> usage = event.object("usage"))
    if (auto u = usage::parse_anthropic_usage_fields(*usage, st.model, cost)) st.usage = std::move(u);
}

}  // namespace

bool running_as_root() {
#ifdef _WIN32
  return false;
#else
  // The effective user id counts, so a process started through sudo is root here too.
  return ::geteuid() == 0;
#endif
}

std::string claude_permission_mode(bool read_only, std::string_view agent_mode, bool as_root) {
  // Read-only is tested first and wins over the agent mode and over root.
  if (read_only) return "plan";
  if (agent_mode != "auto") return "acceptEdits";
  return as_root ? "auto" : "bypassPermissions";
}

std::string claude_first_stage(const ClaudeRunParams& params) {
  // This condition repeats the root case of claude_permission_mode; change the two together, or
  // the stage will name a mode that was not used.
  if (!params.as_root || params.read_only || params.agent_mode != "auto") return "Running Claude Code CLI...";
  return "Running Claude Code CLI in permission mode auto (it refuses bypassPermissions as root)...";
}

std::vector<std::string> claude_cli_args(const ClaudeRunParams& params) {
  std::vector<std::string> args{"-p",
                                "--output-format",
                                "stream-json",
                                "--verbose",
                                "--permission-mode",
                                claude_permission_mode(params.read_only, params.agent_mode, params.as_root)};
  // An id that fails the check is left out without an error, and the run starts a new session.
  if (params.session_id)
    if (auto id = safe_session_id(*params.session_id)) args.insert(args.end(), {"--resume", *id});
  std::string model = state::trim_unicode(params.model);
  if (!model.empty()) args.insert(args.end(), {"--model", model});
  for (const std::string& dir : params.add_dirs)
    if (!state::is_blank(dir)) args.push_back("--add-dir=" + dir);
  return args;
}

std::optional<std::string> claude_retry_stage(const Json& event) {
  if (state::json_string(event, "subtype") != "api_retry") return std::nullopt;
  const Json* attempt = state::json_get(event, "attempt");
  const Json* limit = state::json_get(event, "max_retries");
  // Both counts must be JSON integers, or there is no stage. Attempt 2 with max_retries 10 reads
  // "(attempt 2 of 10)".
  if (!attempt || !attempt->is_number_integer() || !limit || !limit->is_number_integer()) return std::nullopt;
  return "Claude Code retrying the API request (attempt " + std::to_string(attempt->get<int64_t>()) + " of " +
         std::to_string(limit->get<int64_t>()) + ")...";
}

std::vector<std::string> claude_sign_in_args() { return {"auth", "login", "--claudeai"}; }

void read_claude_event_line(ClaudeEventState& st, std::string_view line, const ProgressCallback& progress) {
  std::optional<usage::EventFields> event = usage::EventFields::read(line);
  if (!event) {
    std::string text = state::trim_unicode(line);
    // Plain output is kept as a last resort for the reply. An unreadable line that begins with "{"
    // is dropped, so broken JSON is not shown as an answer.
    if (!text.empty() && text.front() != '{') st.plain_lines.push_back(strip_ansi_codes(text));
    return;
  }
  // Once "session_id" is present it decides, even if it holds no text; "sessionId" is read only in
  // its absence.
  std::optional<std::string> sid = event->has("session_id") ? event->text("session_id") : event->text("sessionId");
  // An unsafe id empties st.session_id, even when an earlier event had set it.
  if (sid && !state::is_blank(*sid)) st.session_id = safe_session_id(*sid);
  std::optional<std::string> type = event->text("type");
  if (!type) return;
  if (*type == "content_block_delta") {
    std::optional<usage::EventFields> delta = event->object("delta");
    std::optional<std::string> piece = delta ? delta->text("text") : std::nullopt;
    if (!piece) return;
    // Taken before the append, it tells the receiver how much of the text it already has: "Hel"
    // followed by "lo" reports "Hello" with 3 bytes kept.
    const size_t kept = st.streamed.size();
    st.streamed += *piece;
    progress(kStreamingStage, st.streamed, kept);
  } else if (*type == "assistant") {
    if (std::optional<usage::EventFields> message = event->object("message")) read_assistant(st, *message, progress);
  } else if (*type == "result") {
    read_result(st, *event);
  } else if (*type == "system") {
    if (event->text_is("subtype", "api_retry"))
      if (std::optional<Json> whole = state::parse_json(line))
        if (auto stage = claude_retry_stage(*whole)) progress(*stage, st.streamed);
  }
}

std::string claude_reply(const ClaudeEventState& st) {
  // The result comes first because it is the run's final text; the streamed text may be just the
  // last message, or a partial one.
  if (st.result_text && !state::is_blank(*st.result_text)) return *st.result_text;
  if (!state::is_blank(st.streamed)) return st.streamed;
  std::string joined;
  for (size_t i = 0; i < st.plain_lines.size(); ++i) {
    if (i) joined += '\n';
    joined += st.plain_lines[i];
  }
  return joined;
}

bool claude_needs_sign_in(std::string_view reply, std::string_view error, std::string_view stderr_text) {
  // Lower-casing the joined text lets "Not logged in" match, wherever of the three it appears.
  std::string joined = state::ascii_lower(std::string(reply) + " " + std::string(error) + " " + std::string(stderr_text));
  return joined.find("not logged in") != std::string::npos || joined.find("please run /login") != std::string::npos;
}

state::Result<CliRunResult> exec_claude_cli_with_session(const ClaudeRunParams& params, const CancelFlag& cancel,
                                                         const ProgressCallback& progress) {
  using R = state::Result<CliRunResult>;
  ClaudeEventState st;
  // Gives usage a model name even when no event mentions one.
  st.model = state::trim_unicode(params.model);
  platform::ProcessSpec spec = build_cli_command(params.exe, claude_cli_args(params));
  spec.cwd = params.cwd;
  RunnerTexts texts{claude_first_stage(params), "Failed starting Claude CLI (" + params.exe + "): ",
                    "Claude CLI exited with code "};
  auto exit = run_agent_process(std::move(spec), params.prompt, texts, cancel, progress,
                                [&](std::string_view line) { read_claude_event_line(st, line, progress); });
  if (!exit) return R::fail(exit.error());
  std::string reply = claude_reply(st);
  // Tested before the exit code, because the notice can arrive as ordinary reply text and would
  // otherwise be returned as an answer.
  if (claude_needs_sign_in(reply, st.error, exit->stderr_text)) {
    start_sign_in(build_cli_command(params.exe, claude_sign_in_args()));
    return R::fail(std::string(kClaudeSignInNotice));
  }
  // A provider error (a refused key, an exhausted quota) ends in an error result after a
  // message Claude Code made up itself: never a reply, whatever the exit code.
  if (!st.provider_error && (exit->exit_code == 0 || !state::is_blank(reply)))
    return R::ok(CliRunResult{std::move(reply), st.session_id, st.usage});
  // The result's error is preferred to the made-up message, and either is cut to the detail limit.
  // Stderr and the exit code serve when both are empty.
  for (const std::string* detail : {&st.error, &st.synthetic_text})
    if (!detail->empty()) return R::fail(state::utf8_prefix(*detail, kFailureDetailChars));
  return R::fail(exit_failure_detail(exit->stderr_text, texts.exit_failure_prefix + std::to_string(exit->exit_code)));
}

state::Result<std::string> exec_claude_cli(ClaudeRunParams params, const CancelFlag& cancel,
                                           const ProgressCallback& progress) {
  // `params` is a copy, so the caller's session id is untouched; without one no "--resume" is
  // passed.
  params.session_id.reset();
  auto run = exec_claude_cli_with_session(params, cancel, progress);
  if (!run) return state::Result<std::string>::fail(run.error());
  return state::Result<std::string>::ok(std::move(run->reply));
}

}  // namespace cli_providers

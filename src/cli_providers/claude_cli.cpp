#include "cli_providers/claude_cli.hpp"

#include "cli_providers/ansi.hpp"
#include "cli_providers/command.hpp"
#include "cli_providers/event_fields.hpp"
#include "core/text.hpp"

namespace cli_providers {
namespace {

using state::Json;

void read_assistant(ClaudeEventState& st, const EventFields& message, const ProgressCallback& progress) {
  if (std::optional<std::string> model = message.text("model"); model && !state::is_blank(*model))
    st.model = state::trim_unicode(*model);
  if (std::optional<Json> usage = message.value("usage"); usage && usage->is_object())
    if (auto u = parse_anthropic_usage_obj(*usage, st.model, std::nullopt)) st.usage = std::move(u);
  const std::vector<EventFields> content = message.objects("content");
  if (content.empty()) return;
  const std::string& before = st.streamed;  // unchanged until the text below replaces it
  std::string text;
  for (const EventFields& block : content) {
    std::optional<std::string> type = block.text("type");
    if (!type) continue;
    if (*type == "text") {
      if (std::optional<std::string> t = block.text("text")) text += *t;
    } else if (*type == "tool_use") {
      std::optional<std::string> name = block.text("name");
      report_progress(progress, "Claude: " + (name ? *name : std::string("tool")) + "...", before, before.size());
    }
  }
  if (text.empty()) return;
  st.streamed = std::move(text);
  report_progress(progress, std::string(kStreamingStage), st.streamed);
}

void read_result(ClaudeEventState& st, const EventFields& event) {
  bool error = event.boolean("is_error").value_or(false);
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
  if (std::optional<Json> usage = event.value("usage"); usage && usage->is_object())
    if (auto u = parse_anthropic_usage_obj(*usage, st.model, cost)) st.usage = std::move(u);
}

}  // namespace

std::string claude_permission_mode(bool read_only, std::string_view agent_mode) {
  if (read_only) return "plan";
  return agent_mode == "auto" ? "bypassPermissions" : "acceptEdits";
}

std::vector<std::string> claude_cli_args(const ClaudeRunParams& params) {
  std::vector<std::string> args{"-p",
                                "--output-format",
                                "stream-json",
                                "--verbose",
                                "--permission-mode",
                                claude_permission_mode(params.read_only, params.agent_mode)};
  if (params.session_id)
    if (auto id = safe_session_id(*params.session_id)) args.insert(args.end(), {"--resume", *id});
  std::string model = state::trim_unicode(params.model);
  if (!model.empty()) args.insert(args.end(), {"--model", model});
  if (params.add_dir && !state::is_blank(*params.add_dir)) args.insert(args.end(), {"--add-dir", *params.add_dir});
  return args;
}

std::vector<std::string> claude_sign_in_args() { return {"auth", "login", "--claudeai"}; }

void read_claude_event_line(ClaudeEventState& st, std::string_view line, const ProgressCallback& progress) {
  std::optional<EventFields> event = EventFields::read(line);
  if (!event) {
    std::string text = state::trim_unicode(line);
    if (!text.empty() && text.front() != '{') st.plain_lines.push_back(strip_ansi_codes(text));
    return;
  }
  std::optional<std::string> sid = event->has("session_id") ? event->text("session_id") : event->text("sessionId");
  if (sid && !state::is_blank(*sid)) st.session_id = safe_session_id(*sid);
  std::optional<std::string> type = event->text("type");
  if (!type) return;
  if (*type == "content_block_delta") {
    std::optional<EventFields> delta = event->object("delta");
    std::optional<std::string> piece = delta ? delta->text("text") : std::nullopt;
    if (!piece) return;
    const size_t kept = st.streamed.size();
    st.streamed += *piece;
    report_progress(progress, std::string(kStreamingStage), st.streamed, kept);
  } else if (*type == "assistant") {
    if (std::optional<EventFields> message = event->object("message")) read_assistant(st, *message, progress);
  } else if (*type == "result") {
    read_result(st, *event);
  }
}

std::string claude_reply(const ClaudeEventState& st) {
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
  std::string joined = state::ascii_lower(std::string(reply) + " " + std::string(error) + " " + std::string(stderr_text));
  return joined.find("not logged in") != std::string::npos || joined.find("please run /login") != std::string::npos;
}

state::Result<CliRunResult> exec_claude_cli_with_session(const ClaudeRunParams& params, const CancelFlag& cancel,
                                                         const ProgressCallback& progress) {
  using R = state::Result<CliRunResult>;
  ClaudeEventState st;
  st.model = state::trim_unicode(params.model);
  platform::ProcessSpec spec = build_cli_command(params.exe, claude_cli_args(params));
  spec.cwd = params.cwd;
  RunnerTexts texts{"Running Claude Code CLI...", "Failed starting Claude CLI (" + params.exe + "): ",
                    "Claude CLI exited with code "};
  auto exit = run_agent_process(std::move(spec), params.prompt, texts, cancel, progress,
                                [&](std::string_view line) { read_claude_event_line(st, line, progress); });
  if (!exit) return R::fail(exit.error());
  std::string reply = claude_reply(st);
  if (claude_needs_sign_in(reply, st.error, exit->stderr_text)) {
    platform::ProcessSpec login = build_cli_command(params.exe, claude_sign_in_args());
    (void)platform::spawn_detached(login.program, login.args, /*quiet=*/true);
    return R::fail(std::string(kClaudeSignInNotice));
  }
  if (exit->exit_code == 0 || !state::is_blank(reply)) return R::ok(CliRunResult{std::move(reply), st.session_id, st.usage});
  if (!st.error.empty()) return R::fail(state::utf8_prefix(st.error, kFailureDetailChars));
  return R::fail(exit_failure_detail(exit->stderr_text, texts.exit_failure_prefix + std::to_string(exit->exit_code)));
}

state::Result<std::string> exec_claude_cli(ClaudeRunParams params, const CancelFlag& cancel,
                                           const ProgressCallback& progress) {
  params.session_id.reset();
  auto run = exec_claude_cli_with_session(params, cancel, progress);
  if (!run) return state::Result<std::string>::fail(run.error());
  return state::Result<std::string>::ok(std::move(run->reply));
}

}  // namespace cli_providers

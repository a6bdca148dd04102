/*
 * Builds agy's arguments, runs it once and folds its output lines into one AgyEventState.
 * exec_agy_once hands each line to read_agy_event_line, which fills the output fields and reports
 * progress as it goes. finish_agy_events has to follow the last line, because until then a whole
 * response may still arrive and take the place of the joined deltas. The exit code and stderr are
 * added after that, so combine_agy_error_detail is for a finished output.
 */
#include "cli_providers/agy_run.hpp"

#include "cli_providers/command.hpp"
#include "core/documents.hpp"
#include "core/text.hpp"

namespace cli_providers {
namespace {

using state::Json;

// An id agy reports is kept only when it is safe on a command line; otherwise none is known.
void take_conversation_id(AgyExecOutput& out, const Json& object) {
  // When no id is found in the object the one already held stays, but an unsafe id clears it.
  if (const std::string* id = event_text(object, "conversation_id"))
    out.conversation_id = safe_session_id(*id).value_or("");
}

void take_error(AgyExecOutput& out, const Json& object) {
  // A later non-blank error replaces an earlier one; a blank one cannot erase it.
  if (const std::string* e = event_text(object, "error"); e && !state::is_blank(*e)) out.event_error = state::trim_unicode(*e);
}

void take_usage(AgyExecOutput& out, const Json& object) {
  // The newest usage that parses replaces the earlier one whole; nothing is added up across
  // events.
  if (auto u = try_extract_agy_usage(object)) out.usage = std::move(u);
}

}  // namespace

std::vector<std::string> build_agy_base_args(std::string_view mode, std::string_view effort, std::string_view model,
                                             const std::optional<std::string>& add_dir) {
  std::vector<std::string> args{"--mode", std::string(mode), "--output-format", "stream-json"};
  if (effort == "low") args.push_back("--disable-slash-commands");
  std::string m = state::trim_unicode(model);
  // A level in the model id wins over `effort`, so the command line never names two: a model
  // ending in "-high" goes out without "--effort", while a blank model gets it.
  if (m.empty() || !model_has_effort_suffix(m)) args.insert(args.end(), {"--effort", std::string(effort)});
  if (!m.empty()) args.insert(args.end(), {"--model", m});
  if (add_dir && !state::is_blank(*add_dir)) args.insert(args.end(), {"--add-dir", *add_dir});
  return args;
}

bool model_has_effort_suffix(std::string_view model) {
  std::string m = state::ascii_lower(state::trim_unicode(model));
  if (m.empty()) return false;
  // "-xhigh" needs its own entry: an id ending in it does not end in "-high", since the character
  // before "high" is an x and not a dash.
  for (std::string_view suffix : {"-none", "-low", "-medium", "-high", "-xhigh", "-max"})
    if (state::ends_with(m, suffix)) return true;
  return false;
}

state::Result<std::string> prepare_agy_prompt_arg(const fs::path& tmp_dir, const std::string& prompt) {
  using R = state::Result<std::string>;
  // The size counts bytes, not characters, so a prompt in a multi-byte script reaches the limit
  // sooner. 4000 bytes still go inline, 4001 go to the file.
  bool inline_ok = prompt.size() <= kAgyPromptArgMaxBytes && prompt.find('\0') == std::string::npos &&
                   !state::starts_with(prompt, "-");
  if (inline_ok) return R::ok(prompt);
  state::ErrorText err = ensure_real_folder(tmp_dir);
  // Written only once the folder check has passed; the first error is the one reported.
  if (!err) err = state::write_file_bytes(tmp_dir / "prompt.md", prompt);
  if (err) return R::fail("Failed writing prompt file for agy: " + *err);
  return R::ok(std::string(kAgyPromptFileInstruction));
}

std::optional<usage::TokenUsage> try_extract_agy_usage(const Json& event) {
  if (!event.is_object() || event.empty()) return std::nullopt;
  const Json* usage = nullptr;
  // The first key found settles it: if its value is not an object the answer is nothing, and the
  // later names are not tried.
  for (const char* key : {"usage", "token_usage", "usageMetadata", "usage_metadata"}) {
    usage = state::json_get(event, key);
    if (usage) break;
  }
  if (!usage || !usage->is_object()) return std::nullopt;
  const std::string* m = event_text(event, "model");
  std::string model = m && !state::is_blank(*m) ? *m : std::string();
  // The field names pick the parser, in this order: Gemini's camel-case counts, then the cache
  // fields of Anthropic's shape, then OpenAI's as the default. The event's total cost is passed on
  // in the Anthropic case alone.
  if (usage->contains("promptTokenCount") || usage->contains("candidatesTokenCount"))
    return usage::parse_gemini_usage_obj(*usage, model);
  if (usage->contains("cache_read_input_tokens") || usage->contains("cache_creation_input_tokens")) {
    std::optional<double> cost = state::json_number(event, "total_cost_usd");
    return usage::parse_anthropic_usage_obj(*usage, model, cost);
  }
  return usage::parse_openai_usage_obj(*usage, model);
}

std::string combine_agy_error_detail(const AgyExecOutput& output) {
  std::vector<std::string> kept;
  // The order here is the order in the joined text. With event_error "quota", stderr "error:
  // quota\n" and error_line "error: quota", the third equals the trimmed second and is dropped,
  // leaving "quota" and "error: quota" on two lines.
  for (const std::string* part : {&output.event_error, &output.stderr_text, &output.error_line}) {
    std::string t = state::trim_unicode(*part);
    if (t.empty()) continue;
    bool seen = false;
    for (const auto& k : kept) seen = seen || k == t;
    if (!seen) kept.push_back(std::move(t));
  }
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) joined += (i ? "\n" : "") + kept[i];
  return joined;
}

void read_agy_event_line(AgyEventState& st, std::string_view line, const AgyJobReport& report) {
  std::string text = state::trim_unicode(line);
  if (text.empty()) return;
  // Text that is not a JSON object can still give the error line; the first match is kept and
  // later ones are ignored.
  if (text.front() != '{') {
    if (st.out.error_line.empty() && text.size() >= 6 && state::iequals_ascii(text.substr(0, 6), "error:"))
      st.out.error_line = text;
    return;
  }
  std::optional<Json> event = state::parse_json(text);
  if (!event || !event->is_object()) return;
  // These three fields are read from the outer object whatever the event kind, and before the
  // nested object, so a nested value wins when both carry one.
  take_conversation_id(st.out, *event);
  take_error(st.out, *event);
  take_usage(st.out, *event);
  const std::string* kind = event_text(*event, "event");
  if (kind && *kind == "result") {
    const Json* result = state::json_get(*event, "result");
    if (!result || !result->is_object()) return;
    take_conversation_id(st.out, *result);
    if (const std::string* response = event_text(*result, "response")) {
      st.out.reply = *response;
      // Tells finish_agy_events to leave the reply alone instead of filling it from the deltas.
      st.response_read = true;
    }
    take_error(st.out, *result);
    take_usage(st.out, *result);
    return;
  }
  if (kind && *kind == "step_update") {
    const Json* step = state::json_get(*event, "step_update");
    if (!step || !step->is_object()) return;
    take_conversation_id(st.out, *step);
    const std::string* step_type_p = event_text(*step, "step_type");
    const std::string step_type = step_type_p ? *step_type_p : std::string();
    if (const std::string* delta = event_text(*step, "text_delta")) {
      // A delta of another step type is dropped without a stage, so text from such a step never
      // gets into the reply.
      if (step_type.empty() || step_type == "agent_response") {
        st.deltas += *delta;
        if (report.streaming) report.streaming(st.deltas);
      }
      return;
    }
    if (step_type.empty() || step_type == "user_input" || step_type == "agent_response") return;
    std::string label;
    // A type with "think" anywhere in it, in either case, gets the thinking label; another such as
    // "run_command" becomes "AI: run command...".
    if (state::ascii_lower(step_type).find("think") != std::string::npos) {
      label = "AI thinking...";
    } else {
      std::string words = step_type;
      for (char& c : words)
        if (c == '_') c = ' ';
      label = "AI: " + words + "...";
    }
    if (report.stage) report.stage(label);
    return;
  }
  // Result and step_update events have returned by now, so this handles other kinds and events
  // without a kind.
  if (!st.any_event_response) return;
  if (const std::string* response = event_text(*event, "response")) {
    st.out.reply = *response;
    st.response_read = true;
  }
}

void finish_agy_events(AgyEventState& st) {
  if (!st.response_read) st.out.reply = st.deltas;
}

state::Result<AgyExecOutput> exec_agy_once(const AgyJobReport& report, const std::string& agy_path,
                                           const std::vector<std::string>& args, const fs::path& cwd,
                                           std::string_view conversation_id, const CancelFlag& cancel) {
  using R = state::Result<AgyExecOutput>;
  AgyEventState st;
  // Starts as the id being continued, so a run that reports none still returns it. It is not added
  // to `args` here; the caller must have done that.
  st.out.conversation_id = safe_session_id(conversation_id).value_or("");
  platform::ProcessSpec spec = build_cli_command(agy_path, args);
  spec.cwd = cwd;
  // No first stage: the turn has set the job's stage already.
  RunnerTexts texts{"", "Failed starting agy CLI: ", "agy exited with code "};
  // The null progress callback is deliberate in effect: stages and text go out through `report`,
  // from inside the line reader.
  auto exit = run_agent_process(std::move(spec), std::nullopt, texts, cancel, nullptr,
                                               [&](std::string_view line) { read_agy_event_line(st, line, report); });
  if (!exit) return R::fail(exit.error());
  finish_agy_events(st);
  st.out.exit_code = exit->exit_code;
  st.out.stderr_text = std::move(exit->stderr_text);
  return R::ok(std::move(st.out));
}

}  // namespace cli_providers

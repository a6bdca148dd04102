/*
 * Carries one chat turn through agy and turns its output into a TurnOutcome or a failure text. The
 * prompt and the base arguments are built once; the run lambda adds the conversation and the
 * prompt argument for each attempt. When agy gives no reply and its error detail names the stored
 * conversation, a second attempt starts without that conversation, led by a recap of the earlier
 * messages. The last attempt alone decides the reply, the conversation id and the usage.
 */
#include "ai/agy_turn.hpp"

#include "cli_providers/agy_run.hpp"
#include "ai/prompt_blocks.hpp"
#include "core/text.hpp"

namespace ai {
namespace {

using R = state::Result<TurnOutcome>;

// A non-zero exit with some text is not a failure here: that text becomes the reply.
bool failed_without_reply(const cli_providers::AgyExecOutput& out) { return out.exit_code != 0 && state::is_blank(out.reply); }

// The text a failed run shows the user.
std::string agy_failure_text(const cli_providers::AgyExecOutput& out) {
  std::string detail = cli_providers::combine_agy_error_detail(out);
  // Checked on the full detail, before it is shortened, so a sign-in message beyond the cut is
  // still recognised.
  if (names_sign_in_failure(detail)) return std::string(kAgySignInFailure);
  if (!state::is_blank(detail)) return state::utf8_prefix(detail, cli_providers::kFailureDetailChars);
  return "agy exited with code " + std::to_string(out.exit_code);
}

}  // namespace

std::string agy_mode_for(bool read_only, const Json& settings) {
  if (read_only) return "plan";
  auto mode = state::json_string(settings, "agyAgentMode");
  return !mode || *mode == "auto" ? "auto" : "accept-edits";
}

state::Result<TurnOutcome> run_via_agy(const ChatTurnInputs& in, const AgentTurnPrep& prep,
                                       const ProgressCallback& progress) {
  // agy's streamed text only grows (its deltas are appended): each report keeps what the last one had.
  size_t streamed = 0;
  cli_providers::AgyJobReport report{[&](const std::string& stage) { if (progress) progress(stage, ""); },
                      [&](const std::string& text) {
                        if (progress) progress(std::string(cli_providers::kStreamingStage), text, streamed);
                        streamed = text.size();
                      }};
  // An id that could be read as an option counts as none.
  const std::string conversation = cli_providers::safe_session_id(in.agy_conversation_id).value_or("");

  const std::string recap = format_prior_history_recap(in.thread_messages);
  // A continued conversation already holds the earlier messages, so the recap goes in only when
  // there is none to continue.
  const std::string first_prompt = agy_first_prompt(conversation.empty() ? agy_recap_section(recap) : "",
                                                    prep.annotation_block, prep.excerpts, prep.styles, prep.mode.text);
  const std::vector<std::string> base =
      cli_providers::build_agy_base_args(agy_mode_for(prep.mode.read_only, in.settings),
                          state::json_string_or(in.settings, "agyEffort", "medium"),
                          state::json_string_or(in.settings, "agyModel", ""), prep.extra_folder);

  auto run = [&](const std::string& prompt, const std::string& continued) -> state::Result<cli_providers::AgyExecOutput> {
    // Works on a copy of the base, so a second attempt does not inherit the first one's
    // --conversation or -p.
    std::vector<std::string> args = base;
    if (!continued.empty()) args.insert(args.end(), {"--conversation", continued});
    auto prompt_arg = cli_providers::prepare_agy_prompt_arg(prep.tmp_dir, prompt);
    if (!prompt_arg) return state::Result<cli_providers::AgyExecOutput>::fail(prompt_arg.error());
    args.insert(args.end(), {"-p", *prompt_arg});
    streamed = 0;  // a new run streams a new text
    return cli_providers::exec_agy_once(report, in.engine.value, args, prep.root, continued, in.cancel);
  };

  auto output = run(first_prompt, conversation);
  if (!output) return R::fail(output.error());
  bool reconnected = false;
  // Other failures are not retried: a second attempt without the conversation would lose its
  // context and not cure, say, a missing sign-in.
  if (failed_without_reply(*output) && !conversation.empty() &&
      names_conversation_failure(cli_providers::combine_agy_error_detail(*output))) {
    // The first prompt was built without the recap because a conversation was set, so the recap is
    // added here; with no earlier messages the same prompt is sent again.
    auto second = run(recap.empty() ? first_prompt : agy_rebuild_prompt(recap, first_prompt), "");
    if (!second) return R::fail(second.error());
    output = std::move(second);
    // The reconnection note needs a clean exit, a reply and a recap: a second attempt that exits
    // with 1 but has text keeps that text without the note.
    reconnected = output->exit_code == 0 && !state::is_blank(output->reply) && !recap.empty();
  }
  if (failed_without_reply(*output)) return R::fail(agy_failure_text(*output));

  TurnOutcome out;
  out.reply_text = reconnected ? agy_reconnected_reply(output->reply) : std::move(output->reply);
  if (!output->conversation_id.empty()) out.agy_conversation_id = output->conversation_id;
  out.usage = std::move(output->usage);
  return R::ok(std::move(out));
}

}  // namespace ai

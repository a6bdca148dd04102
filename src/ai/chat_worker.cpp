#include "ai/chat_worker.hpp"

#include "ai/agent_turn.hpp"
#include "ai/chat_jobs.hpp"
#include "ai/key_mask.hpp"
#include "ai/running_turns.hpp"
#include "ai/turn_finish.hpp"
#include "ai/usage_stats.hpp"
#include "ai/web_turn.hpp"
#include "core/clock.hpp"
#include "core/ids.hpp"

namespace ai {
namespace {

// The web path masks its own answers.
state::Result<TurnOutcome> run_engine(const ChatTurnInputs& in, const TurnPlan& plan) {
  if (in.engine.is_http()) return run_web_provider_turn(in, plan);
  KeyMask mask(configured_provider_keys(in.settings));
  auto out = run_agent_turn(in, plan, agent_turn_progress(in));
  if (out) {
    out->reply_text = mask(std::move(out->reply_text));
    for (std::string& notice : out->notices) notice = mask(std::move(notice));
  }
  return out;
}

// Success: the turn has stored its message, counted its call and ended its job "done" (or
// "error" with the reply kept in the job, when the message could not be written).
state::ErrorText run_chat_turn(const ChatTurnInputs& in, const TurnPlan& plan) {
  auto raw = run_engine(in, plan);
  if (!raw) return raw.error();
  close_turn(settle_turn(std::move(*raw), in, plan), in, plan);
  return std::nullopt;
}

}  // namespace

ProgressCallback agent_turn_progress(const ChatTurnInputs& in) {
  KeyMask mask(configured_provider_keys(in.settings));
  // Masked as the page reads the job: a mask of every report would copy the whole reply
  // once for every line.
  std::function<std::string(std::string)> shown_as;
  if (!mask.empty()) shown_as = [mask](std::string text) { return mask(std::move(text)); };
  return chat_turn_progress(in.st, in.thread_id, in.job_id, std::move(shown_as));
}

std::string turn_mode_of(const std::string& review_mode, const Json& settings) {
  if (review_mode == "suggest") return "propose";
  const Json* apply = state::json_get(settings, "applyMode");
  if (apply && apply->is_string()) return apply->get<std::string>();
  return "direct";
}

TurnPlan plan_turn(const ChatTurnInputs& in) {
  return TurnPlan{in.engine.display_label(in.settings), in.engine.usage_meta(in.settings),
                  turn_mode_of(in.review_mode, in.settings)};
}

void fail_turn(const ChatTurnInputs& in, const TurnPlan& plan, const std::string& failure) {
  std::optional<UsageCall> answered;
  if (in.answered && in.answered->answered)
    answered = UsageCall{plan.usage.provider_id, plan.usage.provider_label, plan.usage.model, in.answered->usage, false};
  empty_quota_cache(*in.st);
  // Whatever failed (an engine, an agent, an exception), its text is stored and shown.
  const std::string error = mask_keys(failure, configured_provider_keys(in.settings));
  Json message{{"id", state::new_id("msg_")},
               {"role", "assistant"},
               {"text", "\u26a0 " + error},
               {"isError", true},
               {"provider", plan.display_label},
               {"ts", state::now_ts_f64()}};
  ReplyStore stored = append_assistant_message(in, StoredReply{std::move(message), {}, {}, {}, {}, std::move(answered)});
  update_job(*in.st, in.thread_id, in.job_id, [&](state::AiJob& job) {
    job.status = "error";
    job.stage = "Failed";
    job.error = stored.failed ? error + "\n\n" + unsaved_reply_error(stored, in.settings) : error;
    job.unsaved_message = std::move(stored.unsaved_message);
    job.stream_text.clear();
    job.finished_at = state::now_ts_f64();
  });
}

void ai_worker(ChatTurnInputs in) {
  RunningTurn running(in.cancel);  // the program's end waits for the turn to settle
  TurnPlan plan = plan_turn(in);
  std::string failure;
  try {
    if (auto err = run_chat_turn(in, plan)) failure = std::move(*err);
    else return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (failure.empty()) failure = "unknown error";
  try {
    fail_turn(in, plan, failure);
  } catch (...) {
  }
}

}  // namespace ai

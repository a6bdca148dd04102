#include "ai/web_turn.hpp"

#include "ai/chat_jobs.hpp"
#include "ai/http_ai.hpp"
#include "ai/prompt_blocks.hpp"
#include "ai/source_context.hpp"
#include "core/paths.hpp"


namespace ai {

const std::string_view kAssistantSystemText =
    "You are an expert mathematics and LaTeX assistant. The user annotated a compiled PDF (with cropped PNG "
    "screenshots of formulas and comments). If the comment asks to edit, fix, improve, or update the document, "
    "respond with a brief 1-2 sentence summary followed by exact search-and-replace patch blocks using this "
    "syntax:\n\n<<<FILE: relative/path/to/file.tex>>>\n<<<SEARCH>>>\nexact existing lines from the "
    "file\n<<<REPLACE>>>\nupdated replacement lines\n<<<END>>>\n\nIf the comment is ONLY a question, explanation "
    "request, or greeting (no document edit requested), do NOT output any <<<FILE:...>>> patch blocks \u2014 simply "
    "reply clearly and concisely in the user's language.\n\nRules for edits:\n- Keep <<<SEARCH>>> verbatim from the "
    "provided source file so it matches uniquely.\n- Only output files inside the project.";

const std::string_view kReviewerSystemText =
    "You are an expert mathematics and LaTeX reviewer assisting a human author who will make the edits themselves. "
    "Inspect the PDF annotations, formula screenshots, and LaTeX source carefully, then provide concrete, numbered, "
    "actionable feedback, mathematical checks, and suggested LaTeX snippets in prose. Do NOT edit files directly; "
    "only explain suggestions clearly in the user's language (and only include <<<FILE:...>>> diff blocks if "
    "proposing a specific candidate patch for review).";

namespace {

constexpr int64_t kDefaultRadius = 120;

}  // namespace

int64_t context_radius_setting(const Json& settings) {
  return state::json_int64(settings, "contextRadiusLines").value_or(kDefaultRadius);
}

bool smart_context_setting(const Json& settings) { return state::json_bool(settings, "smartContext") != false; }

std::string web_system_prompt(std::string_view review_mode, std::string_view styles_block) {
  std::string out(review_mode == "suggest" ? kReviewerSystemText : kAssistantSystemText);
  if (!styles_block.empty()) {
    out += "\n\n";
    out += styles_block;
  }
  return out;
}

std::string web_user_prompt(std::string_view annotation_block, std::string_view sources) {
  std::string out(annotation_block);
  out += "\n\nProject source files:\n";
  out += sources;
  return out;
}

std::string web_source_text(const ChatTurnInputs& in) {
  if (!state::is_file(in.target)) return "";
  bool annotated = in.annotations.is_array() && !in.annotations.empty();
  if (smart_context_setting(in.settings) && annotated)
    return collect_smart_sources_text(in.target, in.annotations, context_radius_setting(in.settings), kWebSourceBudget);
  return collect_project_sources_text(in.target, kWebSourceBudget);
}

state::Result<TurnOutcome> run_web_provider_turn(const ChatTurnInputs& in, const TurnPlan& plan) {
  using R = state::Result<TurnOutcome>;
  set_job_stage(*in.st, in.thread_id, in.job_id, "Sending request to " + plan.display_label + "...");

  HttpAiRequest req = make_http_ai_request(in.engine, in.settings);
  req.user_prompt = web_user_prompt(format_annotations_prompt(in.target, in.annotations, in.message, {}),
                                    web_source_text(in));
  req.system_prompt = web_system_prompt(in.review_mode, active_styles_prompt_block(in.st->data_dir));
  req.messages = in.thread_messages;
  req.screenshots = screenshots_of(in.annotations, in.st->data_dir);

  HttpAiResult r = call_http_ai(req, in.cancel);
  // A stopped call was already being answered: it counts in the usage statistics.
  if (!r.ok && r.cancelled) in.answered->answered = true;
  if (!r.ok) return R::fail(r.error);
  // A stop that came in as the answer arrived still wins: nothing of the reply is applied.
  if (in.cancel && in.cancel->load()) {
    *in.answered = AnsweredCall{true, std::move(r.usage)};
    return R::fail(std::string(kStoppedText));
  }
  TurnOutcome out;
  out.reply_text = std::move(r.reply_text);
  out.usage = std::move(r.usage);
  return R::ok(std::move(out));
}

}  // namespace ai

/*
 * Builds the text sent to the AI for the two assist modes. Answered questions are first flattened
 * to numbered lines, which the user prompt then places after the draft, followed by the extra
 * instruction; the system prompt is a fixed text chosen by mode. The clarify texts ask for JSON
 * and the polish texts for bare Markdown, the forms that the readers in assist_replies.cpp look
 * for first.
 */
#include "styles/assist_prompts.hpp"

#include "core/text.hpp"
#include "styles/library.hpp"

namespace styles {

using state::Json;

namespace {

// The rule against an outer fence is a request to the model; unwrap_markdown_fence still removes
// one when the reply carries it.
constexpr const char* kPolishSystem =
    "You are an expert mathematical exposition and academic writing editor helping an author polish THEIR OWN "
    "handwritten writing style notes into a clear, structured, actionable Markdown Writing Style Guide (`.md`).\n"
    "\n"
    "Strict rules:\n"
    "- Stay 100% faithful to the author's original ideas, philosophy, tone, and any Q&A clarifications they "
    "provided. NEVER fabricate unrelated rules or generic textbook clich\u00e9s that the author did not ask for.\n"
    "- Turn rough or colloquial sentences into crystal-clear, executable guidelines so an AI co-author can follow "
    "them without ambiguity when writing or revising LaTeX manuscripts.\n"
    "- Organize cleanly with Markdown headings (`# <Title>`, `## ...`) and concise numbered/bulleted rules. Only "
    "include brief Do / Don't contrasts when they directly illustrate the author's stated rule.\n"
    "- Preserve the primary language used by the author (e.g. Chinese explanations with exact math/LaTeX terms).\n"
    "- Output ONLY the clean Markdown document itself (start directly with `# `). Do NOT wrap the entire output in "
    "outer ```markdown fences and do NOT add conversational filler before or after.";

// The keys in the sample object are the ones parse_clarify_questions_json reads, so a renamed key
// must change in both places. The reader is looser than the request: it takes up to six questions
// with four options each, where 2 to 4 questions and 2 to 3 options are asked for.
constexpr const char* kClarifySystem =
    "You are an insightful mathematical and academic writing editor interviewing the author to clarify their "
    "personal writing style rules. The author has written a draft of their writing preferences/principles. Do NOT "
    "rewrite their document yet, and do NOT invent preferences on their behalf.\n"
    "\n"
    "Your task:\n"
    "1. Spot 2 to 4 places in the author's draft where an instruction is slightly abstract, ambiguous, has unclear "
    "scope/boundaries, or could be executed in multiple ways when editing real papers/lecture notes (for example: "
    "scope of definitions vs lemmas, exact placement/length of proof roadmaps, notation/macro habits, or concrete "
    "examples).\n"
    "2. Formulate 2 to 4 concise, sharp clarifying questions in the same language as the author's draft (default "
    "Chinese if the draft is in Chinese), each paired with 2 to 3 short candidate preference chips the author can "
    "click OR override in their own words.\n"
    "3. Output ONLY a valid JSON object (no markdown fences, no extra prose outside JSON) matching this schema:\n"
    "{\"intro\":\"一句话简短总结作者已表达的核心思想，并引导确认细节：\",\"questions\":[{\"question\":\"具体澄清问题？\","
    "\"why\":\"一句话说明明确该点对后续改稿的作用\",\"options\":[\"候选偏好A\",\"候选偏好B\",\"候选偏好C\"]}]}";

std::string trimmed_field(const Json& obj, const char* key) { return state::trim_unicode(state::json_string_or(obj, key)); }

}  // namespace

std::string qa_pairs_text(const Json& qa_pairs) {
  std::string out;
  // Anything but an array gives empty text, which leaves the whole Q&A part out of the prompt.
  if (!qa_pairs.is_array()) return out;
  for (size_t i = 0; i < qa_pairs.size(); ++i) {
    std::string q = trimmed_field(qa_pairs[i], "question");
    std::string a = trimmed_field(qa_pairs[i], "answer");
    if (q.empty() || a.empty()) continue;
    // `i + 1` keeps the place in the array: of three pairs with the second unanswered, the lines
    // are numbered 1 and 3.
    out += std::to_string(i + 1) + ". 问题：" + q + "\n   作者回答：" + a + "\n";
  }
  return out;
}

std::string assist_system_prompt(AssistMode mode) { return mode == AssistMode::Clarify ? kClarifySystem : kPolishSystem; }

std::string assist_user_prompt(const AssistRequestText& r) {
  const std::string title = r.title.empty() ? derive_title_from_markdown(r.draft, "数学与学术写作准则") : r.title;
  // Heading and text are added together, so a request without answers has no heading with nothing
  // under it; the hint works the same way.
  const std::string qa = r.qa.empty() ? "" : "\nAUTHOR'S CLARIFICATION Q&A ANSWERS:\n" + r.qa + "\n";
  const std::string hint = r.hint.empty() ? "" : "\nAUTHOR'S EXTRA INSTRUCTION / SUPPLEMENT:\n" + r.hint + "\n";
  // The `---` lines set the draft apart from the answers and the hint, which follow in that order
  // in both modes.
  if (r.mode == AssistMode::Clarify) {
    return "STYLE TITLE: " + title + "\n\nAUTHOR'S CURRENT DRAFT:\n---\n" + r.draft + "\n---\n" + qa + hint +
           "\nIdentify any remaining ambiguities or concrete execution choices and return the JSON clarifying "
           "questions.";
  }
  // The title is used twice, as the target and as the heading the reply must start with, so
  // `Notes` gives `# Notes` in both places.
  return "TARGET DOCUMENT TITLE: `# " + title + "`\n\nAUTHOR'S DRAFT NOTES / RULES:\n---\n" + r.draft + "\n---\n" + qa +
         hint +
         "\nNow polish the author's draft (incorporating any Q&A answers and extra instructions above) into a clean, "
         "faithful, structured Markdown Writing Style Guide starting with `# " +
         title + "`.";
}

}  // namespace styles

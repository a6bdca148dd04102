// The texts of an agent chat turn: the mode texts, the prompt assembled from its blocks,
// and for agy the recap sections, the reconnection note and the failure keywords.
#pragma once

#include "core/json.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace ai {

inline constexpr std::string_view kAgentModeText =
    "You are running as a full local workspace agent. If asked to edit or fix files, edit `.tex` directly OR output "
    "<<<FILE: rel/path.tex>>> / <<<SEARCH>>> / <<<REPLACE>>> / <<<END>>> blocks. If only asked a question, reply "
    "concisely in the user's language without editing files.";
inline constexpr std::string_view kProposalModeText =
    "MODE: Diff Proposal Mode (Do NOT edit files on disk). Output <<<FILE: rel/path.tex>>> / <<<SEARCH>>> / "
    "<<<REPLACE>>> / <<<END>>> blocks for candidate edits, or reply concisely if only a question.";
inline constexpr std::string_view kAdvisoryModeText =
    "MODE: AI Advisory Review (Human Author Will Edit). Do NOT modify any `.tex` files on disk. Give clear numbered "
    "suggestions in the user's language.";

struct AgentMode {
  std::string_view text;
  bool read_only;
};
// Review mode exactly "suggest": advisory, read-only; else the setting applyMode exactly
// "propose": proposal, read-only; else the full agent.
AgentMode agent_mode_for(std::string_view review_mode, const state::Json& settings);

// The blocks joined by blank lines: the recap ("Recent conversation context:\n<recap>\n")
// when wanted and not empty, the annotation block always, the excerpts and the styles when
// not empty, the mode text always.
std::string assemble_cli_prompt(std::string_view recap, std::string_view annotation_block, std::string_view excerpts,
                                std::string_view styles, std::string_view mode_text, bool recap_wanted);

// agy: the recap section of a first prompt ("" for an empty recap), the first prompt, the
// prompt of the run that rebuilds a conversation, and the note before its reply.
std::string agy_recap_section(std::string_view recap);
std::string agy_first_prompt(std::string_view recap_section, std::string_view annotation_block,
                             std::string_view excerpts, std::string_view styles, std::string_view mode_text);
std::string agy_rebuild_prompt(std::string_view recap, std::string_view first_prompt);
std::string agy_reconnected_reply(std::string_view reply);

inline constexpr std::string_view kAgySignInFailure =
    "Antigravity CLI (agy) 未登录或登录已过期，请点击设置中的 Launch Antigravity CLI Sign-In 完成认证。";

// A failure detail that names a conversation agy could not continue (any place in the
// text, ASCII case ignored).
bool names_conversation_failure(std::string_view detail);
// A failure detail that names a sign-in problem: the keywords as whole words ("auth" is
// found in "auth failed", never in "author"), ASCII case ignored.
bool names_sign_in_failure(std::string_view detail);
// `phrase` in `text` with no ASCII letter or digit right before or after it.
bool contains_whole_words(std::string_view text_lower, std::string_view phrase_lower);

}  // namespace ai

/*
 * Builds the prompts of agent turns and sorts failure texts by keyword. The chosen mode text
 * closes the prompt in both families, the general one and agy's, after the annotation block,
 * excerpts and styles. For agy a recap section opens the first prompt, and a rebuilt conversation
 * wraps that whole prompt again. All functions are pure: they read their arguments and return new
 * text.
 */
#include "ai/agent_prompt.hpp"

#include "core/text.hpp"

#include <cctype>
#include <vector>

namespace ai {
namespace {

// The cast matters: isalnum is undefined for a negative char, which a byte of UTF-8 text can be.
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Review mode is tested first, so "suggest" gives the advisory text even when applyMode is
// "propose".
AgentMode agent_mode_for(std::string_view review_mode, const state::Json& settings) {
  if (review_mode == "suggest") return {kAdvisoryModeText, true};
  if (state::json_string(settings, "applyMode") == "propose") return {kProposalModeText, true};
  return {kAgentModeText, false};
}

std::string assemble_cli_prompt(std::string_view recap, std::string_view annotation_block, std::string_view excerpts,
                                std::string_view styles, std::string_view mode_text, bool recap_wanted) {
  std::vector<std::string> parts;
  if (recap_wanted && !recap.empty()) parts.push_back("Recent conversation context:\n" + std::string(recap) + "\n");
  // With no recap and an empty block the prompt starts with the separator: a mode text M alone
  // gives "\n\nM".
  parts.emplace_back(annotation_block);  // always has its place, even when empty
  if (!excerpts.empty()) parts.emplace_back(excerpts);
  if (!styles.empty()) parts.emplace_back(styles);
  parts.emplace_back(mode_text);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "\n\n" : "") + parts[i];
  return out;
}

// Ends right after "Current turn:\n" because agy_first_prompt puts the annotation block directly
// behind it.
std::string agy_recap_section(std::string_view recap) {
  if (recap.empty()) return "";
  return "Previous conversation context in this thread:\n" + std::string(recap) + "\n\nCurrent turn:\n";
}

// Block A and mode text M with all else empty give "A\n\n\n\nM".
std::string agy_first_prompt(std::string_view recap_section, std::string_view annotation_block,
                             std::string_view excerpts, std::string_view styles, std::string_view mode_text) {
  // The excerpts always have their place: empty ones leave two separators side by side.
  std::string out = std::string(recap_section) + std::string(annotation_block) + "\n\n" + std::string(excerpts);
  if (!styles.empty()) out += "\n\n" + std::string(styles);
  return out + "\n\n" + std::string(mode_text);
}

std::string agy_rebuild_prompt(std::string_view recap, std::string_view first_prompt) {
  return "Previous conversation history (reconstructed because prior CLI session could not be resumed):\n" +
         std::string(recap) + "\n\nCurrent turn:\n" + std::string(first_prompt);
}

std::string agy_reconnected_reply(std::string_view reply) {
  return "> *[CLI 会话已重新连接，已自动注入本地历史上下文]*\n\n" + std::string(reply);
}

// One keyword is enough, so "Unknown option" counts too.
bool names_conversation_failure(std::string_view detail) {
  std::string lower = state::ascii_lower(detail);
  for (std::string_view k : {"conversation", "not found", "unknown", "invalid", "resume"})
    if (lower.find(k) != std::string::npos) return true;
  return false;
}

// Compares case as given, so callers lower the text first. A hit inside a longer word does not end
// the search: in "author auth" the match at 0 fails on the "o" after it, and the one at 7 succeeds
// at the text's end. An underscore is no word character, so "auth_error" matches "auth".
bool contains_whole_words(std::string_view text, std::string_view phrase) {
  for (size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
    bool starts = at == 0 || !is_word_char(text[at - 1]);
    size_t end = at + phrase.size();
    bool ends = end == text.size() || !is_word_char(text[end]);
    if (starts && ends) return true;
  }
  return false;
}

// "unauthenticated" needs its own entry, as the "auth" inside it has letters on both sides.
bool names_sign_in_failure(std::string_view detail) {
  std::string lower = state::ascii_lower(detail);
  for (std::string_view k : {"auth", "login", "sign in", "unauthenticated", "credentials"})
    if (contains_whole_words(lower, k)) return true;
  return false;
}

}  // namespace ai

// The texts of an agent turn: mode choice, prompt assembly, agy's recap texts and the
// failure keywords.
#include "ai/agent_prompt.hpp"

#include <gtest/gtest.h>

using state::Json;

TEST(AgentPrompt, ModeTextsAndTheReadOnlyChoice) {
  // The lengths are pinned in bytes, so rewording a text in a way that changes its length has to
  // be repeated here.
  EXPECT_EQ(ai::kAgentModeText.size(), 274u);
  EXPECT_EQ(ai::kProposalModeText.size(), 195u);
  EXPECT_EQ(ai::kAdvisoryModeText.size(), 146u);
  // The review choice is looked at first: "suggest" gives the advisory text even when applyMode is
  // "direct". Otherwise only the exact string "propose" makes the turn read-only. Another case, a
  // number or a missing setting leaves the agent free to write.
  struct Case {
    std::string review;
    Json settings;
    std::string_view text;
    bool read_only;
  } cases[] = {
      {"suggest", Json{{"applyMode", "direct"}}, ai::kAdvisoryModeText, true},
      {"auto", Json{{"applyMode", "propose"}}, ai::kProposalModeText, true},
      {"auto", Json{{"applyMode", "Propose"}}, ai::kAgentModeText, false},
      {"auto", Json{{"applyMode", 1}}, ai::kAgentModeText, false},
      {"auto", Json::object(), ai::kAgentModeText, false},
      {"Suggest", Json::object(), ai::kAgentModeText, false},
  };
  for (const auto& c : cases) {
    ai::AgentMode m = ai::agent_mode_for(c.review, c.settings);
    EXPECT_EQ(m.text, c.text) << c.review << c.settings.dump();
    EXPECT_EQ(m.read_only, c.read_only) << c.review << c.settings.dump();
  }
}

// The parts are joined by a blank line, and empty excerpts and styles vanish with their separator.
// An empty annotation block keeps its place, which is why the fourth row starts with two newlines.
// The recap and its heading appear only when the recap is both wanted and non-empty.
TEST(AgentPrompt, AssemblyKeepsTheAnnotationBlocksPlaceAndDropsEmptyParts) {
  struct Case {
    std::string recap, ann, excerpts, styles;
    bool recap_wanted;
    std::string prompt;
  } cases[] = {
      {"R", "A", "E", "S", true, "Recent conversation context:\nR\n\n\nA\n\nE\n\nS\n\nM"},
      {"R", "A", "E", "S", false, "A\n\nE\n\nS\n\nM"},
      {"", "A", "", "", true, "A\n\nM"},
      {"", "", "", "", true, "\n\nM"},
      {"R", "", "", "S", true, "Recent conversation context:\nR\n\n\n\n\nS\n\nM"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ai::assemble_cli_prompt(c.recap, c.ann, c.excerpts, c.styles, "M", c.recap_wanted), c.prompt);
}

TEST(AgentPrompt, AgyPromptsNotesAndRecapSections) {
  EXPECT_EQ(ai::agy_recap_section(""), "");
  EXPECT_EQ(ai::agy_recap_section("User: hi"), "Previous conversation context in this thread:\nUser: hi\n\nCurrent turn:\n");
  // With excerpts and styles empty, four newlines remain between A and M, where
  // assemble_cli_prompt leaves two.
  EXPECT_EQ(ai::agy_first_prompt("", "A", "", "", "M"), "A\n\n\n\nM");
  // The recap goes directly in front of the annotations without a separator, because the section
  // text brings its own closing newline.
  EXPECT_EQ(ai::agy_first_prompt("R:\n", "A", "E", "S", "M"), "R:\nA\n\nE\n\nS\n\nM");
  EXPECT_EQ(ai::agy_rebuild_prompt("User: hi", "P"),
            "Previous conversation history (reconstructed because prior CLI session could not be resumed):\nUser: "
            "hi\n\nCurrent turn:\nP");
  EXPECT_EQ(ai::agy_reconnected_reply("ok"), "> *[CLI 会话已重新连接，已自动注入本地历史上下文]*\n\nok");
}

TEST(AgentPrompt, FailureKeywords) {
  struct Case {
    std::string detail;
    // The two answers are independent and ignore case, so "invalid credentials" counts as both
    // kinds. Keywords must not match inside longer words: "bloginfo" contains "login" and
    // "designing" contains "signin". The spelling "signin" is no keyword even on its own, while
    // "Sign In" with a blank is.
    bool conversation, sign_in;
  } cases[] = {
      {"Conversation abc NOT FOUND", true, false},
      {"invalid credentials", true, true},
      {"Error: auth required", false, true},
      {"Unauthenticated", false, true},
      {"please LOGIN again", false, true},
      {"Sign In to continue", false, true},
      {"auth/token expired", false, true},
      {"the author's macro failed", false, false},  // "auth" only as a whole word
      {"bloginfo is undefined", false, false},
      {"designing a signin page", false, false},
      {"could not resume session", true, false},
      {"Unknown option --conversation", true, false},
      {"rate limited", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ai::names_conversation_failure(c.detail), c.conversation) << c.detail;
    EXPECT_EQ(ai::names_sign_in_failure(c.detail), c.sign_in) << c.detail;
  }
}

// The settings a web turn reads and the prompts it builds from its parts.
#include "ai/chat_worker.hpp"
#include "ai/web_turn.hpp"

#include <gtest/gtest.h>

using state::Json;

TEST(WebTurnSettings, RadiusSmartContextAndMode) {
  // Only a JSON integer that fits int64_t counts. The text "200", 12.5 and 2^64 - 1 all fall back
  // to 120, while -3 comes back as it is, with no clamping.
  const std::pair<const char*, int64_t> radii[] = {
      {R"({})", 120},  {R"({"contextRadiusLines": "200"})", 120}, {R"({"contextRadiusLines": 12.5})", 120},
      {R"({"contextRadiusLines": 200})", 200}, {R"({"contextRadiusLines": -3})", -3},
      {R"({"contextRadiusLines": 18446744073709551615})", 120},
  };
  for (const auto& [settings, radius] : radii) EXPECT_EQ(ai::context_radius_setting(Json::parse(settings)), radius) << settings;

  // Nothing but the JSON boolean false turns it off: the number 0 and the text "false" both leave
  // it on.
  for (const char* on : {R"({})", R"({"smartContext": true})", R"({"smartContext": 0})", R"({"smartContext": "false"})"})
    EXPECT_TRUE(ai::smart_context_setting(Json::parse(on))) << on;
  EXPECT_FALSE(ai::smart_context_setting(Json::parse(R"({"smartContext": false})")));

  // "suggest" wins over the stored applyMode. Under "auto" a stored string is passed through
  // unchecked, even an empty one; a number or an absent key gives "direct".
  struct Mode {
    const char* review;
    const char* settings;
    const char* mode;
  } modes[] = {
      {"suggest", R"({"applyMode": "direct"})", "propose"},
      {"auto", R"({"applyMode": "propose"})", "propose"},
      {"auto", R"({"applyMode": ""})", ""},
      {"auto", R"({"applyMode": 3})", "direct"},
      {"auto", R"({})", "direct"},
  };
  for (const auto& m : modes) EXPECT_EQ(ai::turn_mode_of(m.review, Json::parse(m.settings)), m.mode) << m.settings;
}

TEST(WebTurnPrompts, SystemAndUserPromptsFromTheirParts) {
  EXPECT_EQ(ai::web_system_prompt("auto", ""), ai::kAssistantSystemText);
  EXPECT_EQ(ai::web_system_prompt("suggest", ""), ai::kReviewerSystemText);
  EXPECT_EQ(ai::web_system_prompt("suggest", "STYLE"), std::string(ai::kReviewerSystemText) + "\n\nSTYLE");
  // The comparisons above use the constants themselves, so they hold for whatever wording these
  // have; the lengths catch a text that grew or shrank.
  EXPECT_EQ(ai::kAssistantSystemText.size(), 805u);
  EXPECT_EQ(ai::kReviewerSystemText.size(), 483u);
  EXPECT_EQ(ai::web_user_prompt("BLOCK", ""), "BLOCK\n\nProject source files:\n");
  EXPECT_EQ(ai::web_user_prompt("", "\n===== FILE: a.tex =====\nx"), "\n\nProject source files:\n\n===== FILE: a.tex =====\nx");
}

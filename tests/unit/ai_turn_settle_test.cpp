// The settling of a turn's reply: trimmed, its edit blocks taken out when they are to be
// written, and a long reply without blocks left in the bytes the engine gave.
#include "ai/edit_blocks.hpp"
#include "ai/turn_finish.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

const std::string kBlock = "<<<FILE:main.tex>>>\n<<<SEARCH>>>\nold\n<<<REPLACE>>>\nnew\n<<<END>>>";

TEST(SettleTurn, TrimsTheReplyAndTakesOutItsBlocksOnlyWhenTheyAreWritten) {
  struct Case {
    std::string name, reply;
    std::string proposed;  // the settled text in propose mode
    std::string written;   // the settled text in a mode that writes
    size_t patches;        // taken out to be written
  } cases[] = {
      {"blanks around", " \n a plain reply\t\n\n", "a plain reply", "a plain reply", 0},
      {"Unicode blanks", "\u3000\u00a0wide and no-break\u2003\n", "wide and no-break", "wide and no-break", 0},
      {"a bad byte", "  bad \xff byte  ", "bad \uFFFD byte", "bad \uFFFD byte", 0},
      {"only blanks", " \n\t ", "", "", 0},
      {"empty", "", "", "", 0},
      {"a block", " before\n" + kBlock + "\nafter \n", "before\n" + kBlock + "\nafter", "before\n\nafter", 1},
      {"a block left open", "text <<<FILE:main.tex>>> and on ", "text <<<FILE:main.tex>>> and on",
       "text <<<FILE:main.tex>>> and on", 0},
  };
  ai::ChatTurnInputs in;
  for (const auto& c : cases)
    for (const char* mode : {"propose", "direct"}) {
      const bool proposes = std::string(mode) == "propose";
      ai::TurnOutcome outcome;
      outcome.reply_text = c.reply;
      ai::TurnOutcome settled = ai::settle_turn(std::move(outcome), in, ai::TurnPlan{"Fake", {}, mode});
      EXPECT_EQ(settled.reply_text, proposes ? c.proposed : c.written) << c.name << ", " << mode;
      EXPECT_EQ(settled.blocks ? settled.blocks->patches.size() : 0, proposes ? 0 : c.patches)
          << c.name << ", " << mode;
      // What the full parse of the blocks makes of it.
      if (!proposes) EXPECT_EQ(settled.reply_text, ai::parse_patch_blocks(c.reply).text) << c.name;
    }
}

TEST(SettleTurn, AReplyWithoutBlocksKeepsTheEngineBytes) {
  std::string reply = "\n  " + std::string(size_t(3) << 20, 'r') + " \n";
  ai::ChatTurnInputs in;
  for (const char* mode : {"propose", "direct"}) {
    ai::TurnOutcome outcome;
    outcome.reply_text = reply;
    const std::string_view engine = outcome.reply_text.view();
    ai::TurnOutcome settled = ai::settle_turn(std::move(outcome), in, ai::TurnPlan{"Fake", {}, mode});
    EXPECT_EQ(settled.reply_text.size(), size_t(3) << 20) << mode;
    EXPECT_EQ(settled.reply_text.view().data(), engine.data() + 3) << mode << ": the reply was copied";
  }
}

}  // namespace

// Gemini CLI: the extra folders it can take, and its error output without the banner
// lines it prints on every start (recorded from the real program in tests/fixtures/agents).
#include "cli_providers/gemini_cli.hpp"
#include "fake_agents.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
namespace cp = cli_providers;
using Args = std::vector<std::string>;

TEST(GeminiArgs, ExtraFoldersGoAsOneArgumentEachAndAFolderWithACommaIsLeftOut) {
  // The option splits its value at commas: "/refs/a,b" would reach it as "/refs/a" and "b".
  EXPECT_EQ(cp::gemini_cli_args(false, "", {"/refs/papers", "/refs/a,b", "  ", "/refs/-notes"}),
            (Args{"--skip-trust", "--yolo", "--include-directories=/refs/papers", "--include-directories=/refs/-notes",
                  "-p", "Follow all instructions provided via stdin."}));
}

TEST(GeminiErrors, TheBannerLinesAndStackFramesGoAndTheCauseStays) {
  std::string refused = cp::drop_gemini_noise(read_file(agent_recording("gemini_refused_key.stderr")));
  for (const char* banner : {"256-color", "YOLO mode", "Ripgrep", "    at "})
    EXPECT_EQ(refused.find(banner), std::string::npos) << banner << " in:\n" << refused;
  EXPECT_EQ(refused.rfind("Error when talking to Gemini API", 0), 0u) << refused;
  EXPECT_NE(refused.find("API key not valid"), std::string::npos);

  std::string untrusted = cp::drop_gemini_noise(read_file(agent_recording("gemini_untrusted_folder.stderr")));
  EXPECT_EQ(untrusted.rfind("Gemini CLI is not running in a trusted directory.", 0), 0u) << untrusted;
}

TEST(GeminiErrors, AFailedRunShowsTheCauseWithinItsSixHundredCharacters) {
  FakeAgents agents;
  TempDir work;
  agents.scenario("gemini", "stdin\ncaterr " + agent_recording("gemini_refused_key.stderr").string() + "\nexit 1");
  auto r = cp::exec_gemini_cli(agents.program("gemini").string(), "p", work.path(), false, "", state::new_cancel_flag(),
                               nullptr);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("API key not valid"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("256-color"), std::string::npos) << r.error();
}

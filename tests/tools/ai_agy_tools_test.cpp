// The agy tools of the AI settings view through the dispatcher, with the fake agent as agy:
// the model list and its cache, and the sign-in or installer console.
#include "ai/agy_models.hpp"
#include "core/clock.hpp"
#include "fake_agents.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace testing_support;
using namespace std::chrono_literals;
using state::Json;

// A line is split at its first tab and both halves are trimmed, so the second tab in "label\twith
// tab" stays in the label. Lines without a tab or an id are dropped, an empty label falls back to
// the id, an invalid UTF-8 byte becomes U+FFFD, and the last line needs no newline.
TEST(AgyModelsOutput, OneEntryPerTabbedLine) {
  Json got = ai::parse_agy_models_output(
      " gemini-4-neon \t Gemini 4 Neon \r\n"
      "claude-opus\t\n"
      "\tno id\n"
      "no tab at all\n"
      "a\tlabel\twith tab\n"
      "bad\xff\tbyte\n"
      "last\tline");
  EXPECT_EQ(got, Json::parse(R"([
    {"id":"gemini-4-neon","label":"Gemini 4 Neon"},
    {"id":"claude-opus","label":"claude-opus"},
    {"id":"a","label":"label\twith tab"},
    {"id":"bad\ufffd","label":"byte"},
    {"id":"last","label":"line"}])"));
}

namespace {

class AgyTools : public ::testing::Test {
 protected:
  FakeAgents agents;
  TempDir data;
  TempDir logs;
  fs::path terminal_log = logs / "terminal.log";
  // Declared after logs and terminal_log because members are initialised in declaration order.
  // PATH puts tests/fakes first, so a fake program there hides one of the same name in /usr/bin.
  ScopedEnv env{{{"OSTRI_FAKE_TERMINAL_LOG", terminal_log.string()},
                 {"HOME", (logs / "home").string()},
                 {"PATH", std::string(OSTRI_SOURCE_DIR) + "/tests/fakes:/usr/bin:/bin"}}};
  state::SharedState st = make_state(data.path());
  std::string agy = agents.program("agy").string();

  void SetUp() override {
    write_file(data / "ai_config.json", Json{{"agyPath", agy}}.dump());
    agents.scenario("agy", "out m1\tModel One\nout m2\tModel Two");
  }
  Json list(Json args = Json::object()) { return call_tool(st, "list_agy_models", args).at("structuredContent"); }
  static Json two() { return Json::parse(R"({"models":[{"id":"m1","label":"Model One"},{"id":"m2","label":"Model Two"}]})"); }
};

}  // namespace

TEST_F(AgyTools, TheListIsKeptFiveMinutesPerExecutable) {
  EXPECT_EQ(list(), two());
  EXPECT_EQ(agents.argv("agy"), std::vector<std::string>{"models"});
  EXPECT_EQ(list(Json{{"refresh", false}}), two());
  EXPECT_EQ(list(Json{{"refresh", "true"}}), two());  // only the JSON value true refreshes
  EXPECT_EQ(agents.runs("agy"), 1);
  EXPECT_EQ(list(Json{{"refresh", true}}), two());
  EXPECT_EQ(agents.runs("agy"), 2);

  // 301 seconds is just past the five minutes, so the entry is stale without any waiting. The lock
  // is a temporary that ends with the statement, before list() needs the cache.
  st->agy_models_cache.lock()->value().fetched_at = state::now_ts_f64() - 301;
  EXPECT_EQ(list(), two());
  EXPECT_EQ(agents.runs("agy"), 3);

  // Another executable does not use this one's entry.
  st->agy_models_cache.lock()->value().program = "/elsewhere/agy";
  // The third run made the entry fresh again, so only the changed program path can cause the
  // fourth.
  EXPECT_EQ(list(), two());
  EXPECT_EQ(agents.runs("agy"), 4);
}

TEST_F(AgyTools, AListingThatGivesNothingAnswersWhatTheCacheHolds) {
  // This entry is both far too old and for another executable, so it could not answer a normal
  // request. It is still the fallback when the run yields no entries.
  st->agy_models_cache.set(state::AgyModelsCache{"/other/agy", 1.0, Json::parse(R"([{"id":"old","label":"Old"}])")});
  agents.scenario("agy", "out no tabs here\nexit 1");
  EXPECT_EQ(list(), Json::parse(R"({"models":[{"id":"old","label":"Old"}]})"));
  EXPECT_EQ(st->agy_models_cache.get()->program, "/other/agy");  // not replaced by an empty list

  st->agy_models_cache.set(std::nullopt);
  EXPECT_EQ(list(), Json::parse(R"({"models":[]})"));
}

TEST_F(AgyTools, WithoutAgyTheListIsEmptyWhateverTheCache) {
  write_file(data / "ai_config.json", Json{{"agyPath", (logs / "missing-agy").string()}}.dump());
  // Fresh and filed under the fake agy, yet unused: the configured path does not exist, so neither
  // the cache nor another agy stands in for it.
  st->agy_models_cache.set(state::AgyModelsCache{agy, state::now_ts_f64(), Json::parse(R"([{"id":"c","label":"C"}])")});
  EXPECT_EQ(list(Json{{"refresh", true}}), Json::parse(R"({"models":[]})"));
  EXPECT_EQ(agents.runs("agy"), 0);
}

TEST_F(AgyTools, LoginOpensTheSignInConsoleOrTheInstaller) {
  EXPECT_EQ(call_tool(st, "launch_agy_login", Json{{"anything", 1}}),
            (Json{{"structuredContent", {{"launched", true}, {"agyFound", true}}}}));
  auto first = terminal_log_entries(terminal_log, 1);
  ASSERT_EQ(first.size(), 1u);
  // The message and the path travel as $1 and $2, not inside the script text, so the shell does
  // not parse a space or quote in the path. The "sh" after the script fills $0, and exec lets agy
  // take over the shell's process.
  EXPECT_EQ(first[0], (std::vector<std::string>{"-T", "Antigravity CLI Setup", "-e", "sh", "-c",
                                                "printf '%s\\n' \"$1\"; exec \"$2\"", "sh",
                                                "Sign in to Antigravity CLI (agy), then close this window.", agy}));

  write_file(data / "ai_config.json", Json{{"agyPath", ""}}.dump());
  EXPECT_EQ(call_tool(st, "launch_agy_login"), (Json{{"structuredContent", {{"launched", true}, {"agyFound", false}}}}));
  auto second = terminal_log_entries(terminal_log, 2);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1][1], "Antigravity CLI Setup");
  EXPECT_NE(second[1].back().find("Antigravity CLI (agy) is not installed"), std::string::npos);
  EXPECT_EQ(agents.runs("agy"), 0);  // the console runs it, not the tool
}

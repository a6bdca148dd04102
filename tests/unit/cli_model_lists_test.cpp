// The Codex model catalog, the effective Codex model and the settings view's model lists,
// read from model cache files and settings in a temporary home.
#include "cli_providers/codex_models.hpp"
#include "cli_providers/model_lists.hpp"
#include "core/command_thread.hpp"
#include "fake_agents.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace testing_support;
namespace cp = cli_providers;

namespace {

// Starts from an explicit empty array, so an empty catalog compares equal to [] and not to null.
// The order of the entries is kept, which lets the callers check sorting and selection without
// spelling out the labels.
Json ids(const Json& catalog) {
  Json out = Json::array();
  for (const Json& e : catalog) out.push_back(e["id"]);
  return out;
}

TEST(CodexCatalog, ReadsEntriesByItsMemberRules) {
  struct Case {
    const char* name;
    // Both layouts occur in the cases: an object with a "models" array and a bare array of
    // entries.
    const char* doc;
    const char* want;  // the catalog as JSON
  } cases[] = {
      {"hidden left out", R"({"models":[{"slug":"gpt-6.2-sol","display_name":"GPT-6.2-Sol"},{"slug":"hidden-m","visibility":"hide"}]})",
       R"([{"id":"gpt-6.2-sol","label":"GPT-6.2-Sol"}])"},
      {"bare array", R"([{"id":"a"},{"id":" b ","title":"  Bee  "}])", R"([{"id":"a","label":"a"},{"id":"b","label":"Bee"}])"},
      {"visibility rules", R"([{"id":"a","visibility":"Hidden"},{"id":"b","visibility":"HIDE"},{"id":"c","visibility":"hid"},{"id":"d","visibility":"list"},{"id":"e","visibility":7}])",
       R"([{"id":"c","label":"c"},{"id":"d","label":"d"},{"id":"e","label":"e"}])"},
      {"blank slug is not replaced by id", R"([{"slug":"  ","id":"x"},{"slug":5,"id":"y"},{"id":"z"}])", R"([{"id":"z","label":"z"}])"},
      {"first duplicate wins", R"([{"id":"m","title":"First"},{"slug":"m","display_name":"Second"}])", R"([{"id":"m","label":"First"}])"},
      {"null display name is not replaced by title", R"([{"id":"a","display_name":null,"title":"T"},{"id":"b","title":"  "},{"id":"c","title":"Cee"}])",
       R"([{"id":"a","label":"a"},{"id":"b","label":"b"},{"id":"c","label":"Cee"}])"},
      {"priority then position", R"([{"id":"p5","priority":5},{"id":"none"},{"id":"neg","priority":-1},{"id":"frac","priority":2.5}])",
       R"([{"id":"neg","label":"neg"},{"id":"p5","label":"p5"},{"id":"none","label":"none"},{"id":"frac","label":"frac"}])"},
      {"huge priority counts as none", R"([{"id":"big","priority":9223372036854775808},{"id":"one","priority":1}])",
       R"([{"id":"one","label":"one"},{"id":"big","label":"big"}])"},
      {"elements that are not objects", R"({"models":[3,"x",null,{"id":"ok"}]})", R"([{"id":"ok","label":"ok"}])"},
  };
  // The whole array is compared, so order and labels count as well as ids. In the priority case -1
  // and 5 come first in ascending order; the entry without a priority and the one with 2.5 follow
  // in file order, because a fraction counts as no priority. 9223372036854775808 is one more than
  // a signed 64-bit integer holds and is treated the same way.
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "models_cache.json", c.doc);
    EXPECT_EQ(cp::scan_codex_models_from_dir(dir.path()), Json::parse(c.want)) << c.name;
  }
}

TEST(CodexCatalog, TakesTheNewestCacheFileThatYieldsAnEntry) {
  TempDir dir;
  // A folder that does not exist gives an empty array, not null and not an error.
  EXPECT_EQ(cp::scan_codex_models_from_dir(dir / "missing"), Json::array());
  // The second argument of touch_at sets the age order explicitly, so the result does not depend
  // on how fast the files are written.
  touch_at(write_file(dir / "models_cache.old.json", R"([{"id":"old1"},{"id":"old2"}])"), 1000);
  // This file and the next two are newer than the usable one (5000 against 1000). One of them
  // would win if the name were matched without regard to case, if the extension were ignored, or
  // if subfolders were searched.
  touch_at(write_file(dir / "Models_cache.json", R"([{"id":"wrong-case"}])"), 5000);
  touch_at(write_file(dir / "models_cache.txt", R"([{"id":"wrong-ext"}])"), 5000);
  touch_at(write_file(dir / "sub/models_cache.json", R"([{"id":"nested"}])"), 5000);
  EXPECT_EQ(ids(cp::scan_codex_models_from_dir(dir.path())), Json::parse(R"(["old1","old2"])"));
  // At 2000 this file beats the one at 1000. The expected list holds "mid" alone, so the newest
  // file replaces the older list and is not merged with it.
  touch_at(write_file(dir / "models_cache.mid.json", R"([{"id":"mid"}])"), 2000);
  EXPECT_EQ(ids(cp::scan_codex_models_from_dir(dir.path())), Json::parse(R"(["mid"])"));
  // Newer files that cannot be used send the search on to older ones.
  touch_at(write_file(dir / "models_cache.broken.json", "{not json"), 3000);
  // This file and the next are valid JSON but leave no entry after filtering. Being readable is
  // therefore not enough to end the search.
  touch_at(write_file(dir / "models_cache.hidden.json", R"([{"id":"h","visibility":"hidden"}])"), 3500);
  touch_at(write_file(dir / "models_cache.empty.json", R"({"models":[]})"), 3600);
  EXPECT_EQ(ids(cp::scan_codex_models_from_dir(dir.path())), Json::parse(R"(["mid"])"));
}

TEST(CodexEffectiveModel, RequestedModelThenConfigThenFirstEntry) {
  TempDir home;
  fs::path codex = home / ".codex";
  // The requested name is trimmed and returned although the folder does not exist, so it is not
  // checked against a catalog.
  EXPECT_EQ(cp::resolve_codex_effective_model("  gpt-x  ", codex / "nowhere"), "gpt-x");
  // A blank request counts as none, and without a catalog there is no first entry to fall back on.
  EXPECT_EQ(cp::resolve_codex_effective_model("   ", codex), std::nullopt) << "empty catalog";
  write_file(codex / "models_cache.json", R"([{"id":"alpha"},{"id":"beta"}])");
  EXPECT_EQ(cp::resolve_codex_effective_model("", codex), "alpha") << "no config.toml";
  // With alpha and beta in the catalog, an empty result means that the config names a model the
  // catalog has; "alpha" means that the config gave nothing usable and the first entry was taken.
  // "BETA" matches beta in spite of its case, while 'gamma' matches nothing and ends at alpha.
  struct Case {
    const char* config;
    std::optional<std::string> want;
  } cases[] = {
      {"model = \"BETA\" # my default\n", std::nullopt},
      {"model = 'gamma'\n", "alpha"},
      {"\n# model = \"beta\"\n[profiles]\nmodel = \"beta\"\n", "alpha"},
      {"model_provider = \"beta\"\n", "alpha"},
      {"model = \"\"\r\nmodel = beta\r\n", std::nullopt},
      {"model=\"'beta'\"", std::nullopt},
      {"Model = \"beta\"\n", "alpha"},
  };
  // The cache file stays and config.toml is overwritten for each case. The key must be exactly
  // "model", in lower case and before a table header such as [profiles]. An empty value does not
  // end the reading: in the case with two model lines the second one, unquoted beta, still counts.
  for (const auto& c : cases) {
    write_file(codex / "config.toml", c.config);
    EXPECT_EQ(cp::resolve_codex_effective_model("", codex), c.want) << c.config;
  }
}

class ModelLists : public ::testing::Test {
 protected:
  // Must stay declared before env: members are initialised in declaration order, and env reads
  // home.path().
  TempDir home;
  // The variables without a value are cleared so that the folders of the machine running the tests
  // cannot take the place of the temporary home.
  ScopedEnv env{{{"HOME", home.path().string()},
                 {"USERPROFILE", std::nullopt},
                 {"HOMEDRIVE", std::nullopt},
                 {"CODEX_HOME", std::nullopt}}};
  Json claude_ids() { return ids(cp::scan_external_cli_models()["claudeModels"]); }
  // Compared as a whole, so a changed order or an extra entry fails just as a missing one does.
  const Json fixed = Json::parse(R"(["opus","sonnet","opus[1m]","sonnet[1m]","haiku"])");
};

TEST_F(ModelLists, FixedListsWithoutAnyAgentFiles) {
  Json lists = cp::scan_external_cli_models();
  EXPECT_EQ(lists["claudeModels"][0], (Json{{"id", "opus"}, {"label", "Claude Opus (Latest)"}}));
  EXPECT_EQ(lists["claudeModels"][4], (Json{{"id", "haiku"}, {"label", "Claude Haiku (Fast)"}}));
  EXPECT_EQ(claude_ids(), fixed);
  EXPECT_EQ(lists["codexModels"], Json::array());
  EXPECT_EQ(lists["geminiModels"], Json::parse(R"([{"id":"gemini-2.5-pro","label":"Gemini 2.5 Pro"},
                                                   {"id":"gemini-2.5-flash","label":"Gemini 2.5 Flash"}])"));
}

TEST_F(ModelLists, ClaudeSettingsModelIsPutFirstUnlessItIsAFixedOne) {
  struct Case {
    const char* settings;
    std::optional<std::string> added;
  } cases[] = {
      {R"({"model": " claude-opus-4-1-20250805 "})", "claude-opus-4-1-20250805"},
      {R"({"model": "  sonnet "})", std::nullopt},
      {R"({"model": "Sonnet"})", "Sonnet"},
      {R"({"model": 4})", std::nullopt},
      {R"({"model": {"id": "x"}})", std::nullopt},
      {R"({"model": "   "})", std::nullopt},
      {"{\n  // a comment\n  \"model\": \"custom\"\n}", std::nullopt},
  };
  // "  sonnet " is trimmed to a fixed id and adds nothing, while "Sonnet" is added because this
  // comparison respects case, unlike the one for config.toml. A model that is no string, a blank
  // one, or a file with a comment in it leaves the fixed list as it was.
  for (const auto& c : cases) {
    write_file(home / ".claude/settings.json", c.settings);
    Json list = cp::scan_external_cli_models()["claudeModels"];
    if (!c.added) {
      EXPECT_EQ(ids(list), fixed) << c.settings;
      continue;
    }
    // Five fixed entries plus the configured one. The assertion stops the test before list[0] is
    // read from a list of another size.
    ASSERT_EQ(list.size(), 6u) << c.settings;
    EXPECT_EQ(list[0], (Json{{"id", *c.added}, {"label", *c.added + " (Configured)"}}));
  }
}

TEST_F(ModelLists, CodexListIsTheCatalogOfTheHomeCodexFolder) {
  write_file(home / ".codex/models_cache.json", R"({"models":[{"slug":"gpt-5-codex","display_name":"GPT-5 Codex"}]})");
  EXPECT_EQ(cp::scan_external_cli_models()["codexModels"], Json::parse(R"([{"id":"gpt-5-codex","label":"GPT-5 Codex"}])"));

  // Codex keeps its folder where CODEX_HOME says, when that is set.
  TempDir elsewhere;
  write_file(elsewhere / "models_cache.json", R"({"models":[{"slug":"gpt-moved"}]})");
  // The cache in ~/.codex is still there and would give gpt-5-codex, so the result below shows
  // that CODEX_HOME replaces that folder and is not merely searched as well.
  ScopedEnv moved({{"CODEX_HOME", elsewhere.path().string()}});
  EXPECT_EQ(cp::codex_home_dir(), elsewhere.path());
  EXPECT_EQ(ids(cp::scan_external_cli_models()["codexModels"]), Json::array({"gpt-moved"}));
}

TEST_F(ModelLists, WithoutACacheTheCodexListIsTheProgramsOwnCatalogAskedOnce) {
  FakeAgents agents;
  // The entries are listed against their priorities and one is hidden, so the expected order shows
  // that the program's output passes through the same rules as a cache file.
  agents.scenario("codex", R"(out {"models":[{"slug":"gpt-b","priority":2},{"slug":"gpt-a","priority":1},{"slug":"gpt-h","visibility":"hide"}]})");
  const std::string codex = agents.program("codex").string();
  EXPECT_EQ(ids(cp::scan_external_cli_models(codex)["codexModels"]), Json::parse(R"(["gpt-a","gpt-b"])"));
  EXPECT_EQ(agents.argv("codex"), cp::codex_bundled_catalog_args());
  EXPECT_EQ(ids(cp::scan_external_cli_models(codex)["codexModels"]), Json::parse(R"(["gpt-a","gpt-b"])"));
  EXPECT_EQ(agents.runs("codex"), 1) << "the same program file is asked once";
  // A cache of Codex's own still comes first.
  write_file(home / ".codex/models_cache.json", R"({"models":[{"slug":"gpt-cached"}]})");
  // The program's answer from above is already remembered at this point, so the file has to take
  // precedence over that too, and the run count stays at 1.
  EXPECT_EQ(ids(cp::scan_external_cli_models(codex)["codexModels"]), Json::array({"gpt-cached"}));
  EXPECT_EQ(agents.runs("codex"), 1);
}

// Opening the AI settings asks for the catalog on the command thread: while another
// caller's program runs, that thread must still be handed on before it waits on a program.
TEST_F(ModelLists, ACallerWhoseProgramRunsKeepsNoOtherCallerFromHandingItsThreadOn) {
  using namespace std::chrono_literals;
  FakeAgents agents;
  fs::path gate = agents.bin().parent_path() / "gate";
  // Opening a FIFO for reading blocks until a writer opens it, which holds the first run at a
  // known point for as long as the test needs.
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const std::string catalog = R"(out {"models":[{"slug":"gpt-a"}]})";
  // The last argument picks the run: the first waits at the gate, the second answers at once.
  agents.scenario("codex", "cat " + gate.string() + "\n" + catalog, 1);  // waits until the gate opens
  agents.scenario("codex", catalog, 2);
  const std::string codex = agents.program("codex").string();
  auto open_gate = [&] {
    // With O_NONBLOCK, opening for writing fails when nobody has the FIFO open for reading. The
    // lambda then returns false instead of hanging, and callers can try again.
    int fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK);  // its reader then sees the end
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  };

  Json first;
  std::thread waiting([&] { first = cp::codex_model_catalog(cp::codex_home_dir(), codex); });
  // Waits at most 5 seconds (500 times 10 ms) for the first program to start.
  for (int i = 0; i < 500 && agents.runs("codex") < 1; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);  // its program waits at the gate now

  // Atomic because the command thread writes them while this thread polls. The two Json results
  // need no such care, as they are read after both joins.
  std::atomic<bool> handed_on{false}, done{false};
  Json second;
  // The gate opens from inside the hand-off callback. Were this thread to wait for the first
  // caller's program before handing on, the callback would never run and handed_on would stay
  // false.
  std::thread command([&] {
    state::CommandHandOffScope scope([&] {
      handed_on = true;
      open_gate();
    });
    second = cp::codex_model_catalog(cp::codex_home_dir(), codex);
    done = true;
  });
  for (int i = 0; i < 500 && !handed_on; ++i) std::this_thread::sleep_for(10ms);
  // An expectation and not an assertion: returning here would destroy two joinable threads, which
  // ends the whole process.
  EXPECT_TRUE(handed_on) << "the command thread waited on another caller's program";
  while (!done && !open_gate()) std::this_thread::sleep_for(10ms);  // never leave the first waiting
  command.join();
  waiting.join();
  EXPECT_EQ(ids(second), Json::array({"gpt-a"}));
  EXPECT_EQ(ids(first), Json::array({"gpt-a"}));
}

}  // namespace

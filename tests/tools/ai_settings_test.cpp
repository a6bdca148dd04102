// The AI settings document, its keys in a real gnome-keyring (each test runs in a private
// D-Bus session of its own, see tests/support/with_keyring) and the settings view.
#include "ai/settings.hpp"
#include "ai/settings_view.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "platform/secret_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

const std::string kBullets = "\u2022\u2022\u2022\u2022";

// The 40 keys of the page's contract, the extra folders, the last job and the web providers
// as the settings dialog lays them out (get_ai_settings).
const std::vector<std::string> kViewKeys = {
    "agyAgentMode",      "agyEffort",          "agyFound",         "agyModel",          "agyPath",
    "agyResolvedPath",   "anthropicKeyMasked", "anthropicModel",   "applyMode",         "claudeCliFound",
    "claudeCliModel",    "claudeCliModels",    "claudeCliPath",    "claudeCliResolvedPath", "codexCliFound",
    "codexCliModel",     "codexCliModels",     "codexCliPath",     "codexCliResolvedPath",  "contextRadiusLines",
    "customCliCmd",      "customCliModel",     "envAnthropicKey",  "envGeminiKey",      "envOpenaiKey",
    "extraDirs",         "geminiCliFound",     "geminiCliModel",   "geminiCliModels",   "geminiCliPath",
    "geminiCliResolvedPath", "geminiKeyMasked", "geminiModel",     "hasAnthropicKey",   "hasGeminiKey",
    "hasOpenaiKey",      "job",                "openaiBaseUrl",    "openaiKeyMasked",   "openaiModel",
    "provider",          "smartContext",       "webProviders"};

class AiSettings : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path data = tmp / "data";
  fs::path bin = tmp / "bin";
  ScopedEnv env{{{"HOME", (tmp / "home").string()},
                 {"USERPROFILE", std::nullopt},
                 {"HOMEDRIVE", std::nullopt},
                 {"PATH", bin.string()},
                 {"GEMINI_API_KEY", std::nullopt},
                 {"OPENAI_API_KEY", std::nullopt},
                 {"ANTHROPIC_API_KEY", std::nullopt}}};
  state::SharedState st;

  void SetUp() override {
    fs::create_directories(bin);
    st = make_state(data);
    // Without the private keyring session these tests would prove nothing.
    platform::SecretName probe{"ostri-test-probe", "probe", "probe"};
    ASSERT_EQ(platform::system_secret_store().store(probe, "x"), std::nullopt)
        << "run these tests through ctest (tests/support/with_keyring)";
    ASSERT_EQ(platform::system_secret_store().remove(probe), std::nullopt);
  }

  fs::path config() { return data / "ai_config.json"; }
  Json save(const Json& args) {
    Json r = call_tool(st, "save_ai_settings", args);
    EXPECT_EQ(r.size(), 1u) << r.dump();
    return r["structuredContent"];
  }
  Json view() { return call_tool(st, "get_ai_settings", Json{{"ignored", true}})["structuredContent"]; }
  std::optional<std::string> in_keyring(const fs::path& data_dir, size_t slot) {
    auto r = platform::system_secret_store().lookup(ai::provider_secret_name(data_dir, ai::kProviderKeySlots[slot]));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
  }
  Json on_disk() { return Json::parse(read_file(config())); }
};

TEST_F(AiSettings, WithoutADocumentEveryReaderGetsTheDefaults) {
  ai::AiSettings s = ai::load_ai_config(data);
  EXPECT_EQ(s, ai::default_ai_settings());
  EXPECT_EQ(s["extraDirs"], Json::array());
  EXPECT_EQ(s["agentTimeLimitMinutes"], 60);
  EXPECT_EQ(s["openaiBaseUrl"], "https://api.openai.com/v1");
  Json v = view();
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, kViewKeys);
  EXPECT_EQ(v["provider"], "auto");
  EXPECT_EQ(v["contextRadiusLines"], 120);
  EXPECT_EQ(v["smartContext"], true);
  EXPECT_EQ(v["geminiKeyMasked"], "");
  EXPECT_EQ(v["hasGeminiKey"], false);
  EXPECT_EQ(v["extraDirs"], Json::array());
  EXPECT_EQ(v["job"], (Json{{"status", "idle"}, {"summaryShort", ""}, {"error", ""}})) << "no turn has run";
  EXPECT_EQ(v["agyFound"], false);
  EXPECT_EQ(v["agyResolvedPath"], "");
  EXPECT_EQ(v["claudeCliModels"].size(), 5u);
  EXPECT_EQ(v["geminiCliModels"].size(), 2u);
  EXPECT_EQ(v["codexCliModels"], Json::array());
  EXPECT_FALSE(fs::exists(config())) << "reading creates nothing";
}

TEST_F(AiSettings, ReadingNormalisesOnlyTheNamedKeys) {
  struct Case {
    const char* doc;
    const char* key;
    Json want;
  } cases[] = {
      {R"({"provider": "Gemini"})", "provider", "auto"},
      {R"({"provider": 5})", "provider", 5},
      {R"({"provider": "custom_cli"})", "provider", "custom_cli"},
      {R"({"applyMode": "Propose"})", "applyMode", "direct"},
      {R"({"applyMode": "propose"})", "applyMode", "propose"},
      {R"({"applyMode": false})", "applyMode", false},
      {R"({"agyEffort": "HIGH"})", "agyEffort", "high"},
      {R"({"agyEffort": " high"})", "agyEffort", "medium"},
      {R"({"agyEffort": 3})", "agyEffort", "medium"},
      {R"({"agyAgentMode": "Accept-Edits"})", "agyAgentMode", "accept-edits"},
      {R"({"agyAgentMode": "plan"})", "agyAgentMode", "auto"},
      {R"({"contextRadiusLines": 1000})", "contextRadiusLines", 1000},
      {R"({"contextRadiusLines": "many"})", "contextRadiusLines", "many"},
      {R"({"geminiModel": null})", "geminiModel", "gemini-2.5-pro"},
      {R"({"smartContext": "false"})", "smartContext", "false"},
      {R"({"openaiModel": ""})", "openaiModel", ""},
      // A key that is no text is no key: a save writes "", so a reading gives "" too.
      {R"({"geminiApiKey": 99999})", "geminiApiKey", ""},
      {R"({"openaiApiKey": ["sk-1"]})", "openaiApiKey", ""},
  };
  for (const auto& c : cases) {
    write_file(config(), c.doc);
    ai::AiSettings s = ai::load_ai_config(data);
    EXPECT_EQ(s[c.key], c.want) << c.doc;
    EXPECT_EQ(s.size(), ai::default_ai_settings().size()) << c.doc;
  }
  for (const char* doc : {R"({"unknown": 1, "extraDirs": null})", "[1, 2]", "not json", ""}) {
    write_file(config(), doc);
    EXPECT_EQ(ai::load_ai_config(data), ai::default_ai_settings()) << doc;
  }
}

// Every send reads the settings, whose parse is kept between reads: an edit of the document
// by hand, even one that keeps its size and modification time, is read at the next send, and
// what a reader changes in its settings stays its own.
TEST_F(AiSettings, AnEditOfTheDocumentIsReadAtTheNextReading) {
  write_file(config(), R"({"provider": "openai", "openaiModel": "m-1"})");
  ai::AiSettings first = ai::load_ai_config(data);
  EXPECT_EQ(first["provider"], "openai");
  first["openaiModel"] = "changed by a reader";
  EXPECT_EQ(ai::load_ai_config(data)["openaiModel"], "m-1");

  auto when = fs::last_write_time(config());
  write_file(config(), R"({"provider": "gemini", "openaiModel": "m-2"})");
  fs::last_write_time(config(), when);
  ai::AiSettings edited = ai::load_ai_config(data);
  EXPECT_EQ(edited["provider"], "gemini");
  EXPECT_EQ(edited["openaiModel"], "m-2");

  ASSERT_TRUE(ai::save_ai_settings(data, Json{{"provider", "openai"}}).empty());
  EXPECT_EQ(ai::load_ai_config(data)["provider"], "openai");
}

TEST_F(AiSettings, SavingAcceptsOnlyWhatEachKeyAllows) {
  const Json base = Json::parse(R"({"contextRadiusLines": 200, "geminiModel": "gemini-x", "agyModel": "m",
                                    "agyEffort": "low", "applyMode": "propose"})");
  struct Case {
    Json args;
    const char* key;
    Json want;
  } cases[] = {
      {{{"provider", "openai"}}, "provider", "openai"},
      {{{"provider", "Auto"}}, "provider", "auto"},
      {{{"provider", " openai"}}, "provider", "auto"},
      {{{"applyMode", "Direct"}}, "applyMode", "propose"},
      {{{"applyMode", "direct"}}, "applyMode", "direct"},
      {{{"smartContext", false}}, "smartContext", false},
      {{{"smartContext", "false"}}, "smartContext", true},
      {{{"contextRadiusLines", 1000}}, "contextRadiusLines", 400},
      {{{"contextRadiusLines", 10}}, "contextRadiusLines", 40},
      {{{"contextRadiusLines", -5}}, "contextRadiusLines", 40},
      {{{"contextRadiusLines", 120}}, "contextRadiusLines", 120},
      {{{"contextRadiusLines", 120.5}}, "contextRadiusLines", 200},
      {{{"contextRadiusLines", "200"}}, "contextRadiusLines", 200},
      {{{"contextRadiusLines", 18446744073709551615ull}}, "contextRadiusLines", 400},
      {{{"agyEffort", "  XHIGH \t"}}, "agyEffort", "xhigh"},
      {{{"agyEffort", "extreme"}}, "agyEffort", "low"},
      {{{"agyEffort", "   "}}, "agyEffort", "low"},
      {{{"agyAgentMode", " Accept-Edits "}}, "agyAgentMode", "accept-edits"},
      {{{"agyModel", "   "}}, "agyModel", ""},
      {{{"agyModel", " gemini-3 "}}, "agyModel", "gemini-3"},
      {{{"agyPath", 5}}, "agyPath", ""},
      {{{"claudeCliPath", "  /opt/claude  "}}, "claudeCliPath", "/opt/claude"},
      {{{"customCliCmd", " aider --yes --message-file {prompt_file} "}}, "customCliCmd",
       "aider --yes --message-file {prompt_file}"},
      {{{"geminiModel", "   "}}, "geminiModel", "gemini-x"},
      {{{"geminiModel", " gemini-2.5-flash "}}, "geminiModel", "gemini-2.5-flash"},
      {{{"openaiBaseUrl", " http://127.0.0.1:8080/v1 "}}, "openaiBaseUrl", "http://127.0.0.1:8080/v1"},
      {{{"anthropicModel", 7}}, "anthropicModel", "claude-sonnet-4-20250514"},
      {{{"agentTimeLimitMinutes", 90}}, "agentTimeLimitMinutes", 90},
      {{{"agentTimeLimitMinutes", 0}}, "agentTimeLimitMinutes", 1},
      {{{"agentTimeLimitMinutes", -3}}, "agentTimeLimitMinutes", 1},
      {{{"agentTimeLimitMinutes", 100000}}, "agentTimeLimitMinutes", 1440},
      {{{"agentTimeLimitMinutes", 18446744073709551615ull}}, "agentTimeLimitMinutes", 1440},
      {{{"agentTimeLimitMinutes", 2.5}}, "agentTimeLimitMinutes", 60},
      {{{"agentTimeLimitMinutes", "30"}}, "agentTimeLimitMinutes", 60},
      {{{"unknownKey", "x"}}, "unknownKey", nullptr},
  };
  for (const auto& c : cases) {
    write_file(config(), base.dump());
    Json answered = save(c.args);
    Json stored = on_disk();
    if (c.want.is_null()) {
      EXPECT_FALSE(stored.contains(c.key)) << c.args.dump();
      EXPECT_FALSE(answered.contains(c.key)) << c.args.dump();
    } else {
      EXPECT_EQ(stored[c.key], c.want) << c.args.dump();
      if (answered.contains(c.key)) {
        EXPECT_EQ(answered[c.key], c.want) << c.args.dump();
      }
    }
  }
}

TEST_F(AiSettings, TheAgentTimeLimitIsWholeMinutesWithinADay) {
  struct Case {
    const char* doc;
    long minutes;
  } cases[] = {
      {"{}", 60},
      {R"({"agentTimeLimitMinutes": 45})", 45},
      {R"({"agentTimeLimitMinutes": 0})", 1},
      {R"({"agentTimeLimitMinutes": -10})", 1},
      {R"({"agentTimeLimitMinutes": 5000})", 1440},
      {R"({"agentTimeLimitMinutes": 12.5})", 60},
      {R"({"agentTimeLimitMinutes": "45"})", 60},
      {R"({"agentTimeLimitMinutes": null})", 60},
  };
  for (const auto& c : cases) {
    write_file(config(), c.doc);
    EXPECT_EQ(ai::agent_run_time_limit(ai::load_ai_config(data)).count(), c.minutes) << c.doc;
  }
}

TEST_F(AiSettings, TheDocumentIsAlwaysWrittenInNormalForm) {
  write_file(config(), R"({"zzz": 1, "provider": "Gemini", "agyEffort": "HIGH", "geminiModel": null})");
  for (Json args : {Json::object(), Json::array({1}), Json("provider")}) {
    Json answered = save(args);
    EXPECT_EQ(answered, view());
    std::string text = read_file(config());
    Json want = ai::default_ai_settings();
    want["agyEffort"] = "high";
    EXPECT_EQ(text, state::dump_pretty(want)) << "every key, sorted, two-space indent";
  }
  // A document that does not parse reads as the defaults and is kept aside, not destroyed.
  write_file(config(), "{\"provider\": \"openai\", cut short");
  save(Json{{"applyMode", "propose"}});
  EXPECT_EQ(on_disk()["provider"], "auto");
  int aside = 0;
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().rfind("ai_config.json.corrupt-", 0) == 0) {
      ++aside;
      EXPECT_EQ(read_file(e.path()), "{\"provider\": \"openai\", cut short");
    }
  EXPECT_EQ(aside, 1);
}

TEST_F(AiSettings, KeysLiveInTheKeyringAndFollowTheKeyRule) {
  const std::string key = "AIzaSy-gemini-0123456789-abcdefghijklmnop";
  Json v = save(Json{{"geminiApiKey", "  " + key + "  "}});
  EXPECT_EQ(on_disk()["geminiApiKey"], "");
  EXPECT_EQ(in_keyring(data, 0), key);
  EXPECT_EQ(v["geminiKeyMasked"], kBullets + "mnop");
  EXPECT_EQ(v["hasGeminiKey"], true);
  EXPECT_EQ(ai::load_ai_config(data)["geminiApiKey"], key);

  // The mask sent back, an empty text or another type keep the stored key.
  for (Json sent : {Json(kBullets + "mnop"), Json(""), Json("   "), Json(5), Json(nullptr)}) {
    save(Json{{"geminiApiKey", sent}, {"clearGeminiApiKey", "true"}});
    EXPECT_EQ(in_keyring(data, 0), key) << sent.dump();
  }
  // The flag empties the key whatever the key argument holds.
  save(Json{{"geminiApiKey", "a-new-key-that-is-ignored"}, {"clearGeminiApiKey", true}});
  EXPECT_EQ(in_keyring(data, 0), std::nullopt);
  EXPECT_EQ(view()["hasGeminiKey"], false);

  // The three keys are separate entries.
  save(Json{{"openaiApiKey", "sk-openai-1"}, {"anthropicApiKey", "sk-ant-2"}});
  EXPECT_EQ(in_keyring(data, 1), "sk-openai-1");
  EXPECT_EQ(in_keyring(data, 2), "sk-ant-2");
  save(Json{{"openaiApiKey", "sk-openai-replaced"}});
  EXPECT_EQ(in_keyring(data, 1), "sk-openai-replaced");
  EXPECT_EQ(in_keyring(data, 2), "sk-ant-2");
  Json disk = on_disk();
  for (const char* k : {"geminiApiKey", "openaiApiKey", "anthropicApiKey"}) EXPECT_EQ(disk[k], "") << k;
}

TEST_F(AiSettings, EachDataFolderHasItsOwnKeys) {
  save(Json{{"anthropicApiKey", "sk-ant-first-folder"}});
  fs::path other = tmp / "other-data";
  state::SharedState st2 = make_state(other);
  EXPECT_EQ(call_tool(st2, "get_ai_settings")["structuredContent"]["hasAnthropicKey"], false);
  call_tool(st2, "save_ai_settings", Json{{"anthropicApiKey", "sk-ant-second-folder"}});
  EXPECT_EQ(in_keyring(data, 2), "sk-ant-first-folder");
  EXPECT_EQ(in_keyring(other, 2), "sk-ant-second-folder");
}

TEST_F(AiSettings, AClearTextKeyOfAnOlderDocumentMovesIntoTheKeyring) {
  write_file(config(), R"({"openaiApiKey": "sk-old-clear-text-key", "provider": "openai"})");
  EXPECT_EQ(ai::load_ai_config(data)["openaiApiKey"], "sk-old-clear-text-key") << "the key is used before any save";
  save(Json{{"provider", "openai"}});
  EXPECT_EQ(on_disk()["openaiApiKey"], "");
  EXPECT_EQ(in_keyring(data, 1), "sk-old-clear-text-key");
  // Once the keyring holds it, a stale copy in the document is ignored and blanked.
  write_file(config(), R"({"openaiApiKey": "sk-stale"})");
  EXPECT_EQ(ai::load_ai_config(data)["openaiApiKey"], "sk-old-clear-text-key");
  save(Json::object());
  EXPECT_EQ(on_disk()["openaiApiKey"], "");
}

TEST_F(AiSettings, MasksCountCharactersAndShowTheLastFour) {
  struct Case {
    std::string key;
    std::string masked;
  } cases[] = {
      {std::string(35, 'k') + "WXYZ", kBullets + "WXYZ"},
      {"12345678", kBullets},
      {"123456789", kBullets + "6789"},
      {" ", ""},
      {"", ""},
      // Eight characters that take more than eight bytes, then keys ending in multi-byte ones.
      {"ключключ", kBullets},
      {"sk-ünïcødé-€😀", kBullets + "é-€😀"},
      {" \u00a0sk-trailing-blanks-trimmed\u3000 ", kBullets + "mmed"},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::mask_key(c.key), c.masked) << c.key;
  // Through the keyring and the view: a stored key of a single blank is "set" with no mask.
  save(Json{{"anthropicApiKey", "sk-ant-€€€€€"}});
  EXPECT_EQ(view()["anthropicKeyMasked"], kBullets + "€€€€");
  write_file(config(), R"({"geminiApiKey": " "})");
  Json v = view();
  EXPECT_EQ(v["hasGeminiKey"], true);
  EXPECT_EQ(v["geminiKeyMasked"], "");
}

TEST_F(AiSettings, EnvironmentKeysAreReportedApartFromStoredKeys) {
  ScopedEnv keys({{"OPENAI_API_KEY", "  sk-env  "}, {"GEMINI_API_KEY", "   "}});
  Json v = view();
  EXPECT_EQ(v["envOpenaiKey"], true);
  EXPECT_EQ(v["hasOpenaiKey"], false);
  EXPECT_EQ(v["openaiKeyMasked"], "");
  EXPECT_EQ(v["envGeminiKey"], false);
  EXPECT_EQ(v["envAnthropicKey"], false);
  EXPECT_EQ(ai::effective_provider_key(ai::load_ai_config(data), ai::kProviderKeySlots[1]), "sk-env");
}

TEST_F(AiSettings, TheViewShowsWhereEachAgentWasFound) {
  std::string claude = state::path_key(write_executable(bin / "claude", "#!/bin/sh\n"));
  fs::path agy = write_executable(tmp / "tools" / "agy", "#!/bin/sh\n");
  write_file(config(), Json{{"claudeCliPath", " /nowhere/claude "}, {"agyPath", agy.string()}, {"codexCliPath", 4}}.dump());
  Json v = view();
  EXPECT_EQ(v["claudeCliPath"], " /nowhere/claude ");
  EXPECT_EQ(v["claudeCliFound"], true);
  EXPECT_EQ(v["claudeCliResolvedPath"], claude);
  EXPECT_EQ(v["agyFound"], true);
  EXPECT_EQ(v["agyResolvedPath"], state::path_key(agy));
  EXPECT_EQ(v["codexCliPath"], "");
  EXPECT_EQ(v["codexCliFound"], false);
  EXPECT_EQ(v["geminiCliResolvedPath"], "");
}

// The extra reference folders: the dialog sends the whole list with every save; the
// agents are handed the folders that exist when they run.
TEST_F(AiSettings, ExtraFoldersAreKeptAsExistingAbsoluteFolders) {
  fs::path papers = tmp / "papers";
  fs::path notes = tmp / "my notes";
  fs::create_directories(papers);
  fs::create_directories(notes);
  fs::create_directory_symlink(papers, tmp / "papers-link");
  write_file(tmp / "a-file", "x");
  const std::string p = state::path_key(papers), n = state::path_key(notes);
  struct Case {
    Json sent;
    Json want;
  } cases[] = {
      {Json::array({" " + p + " ", n}), Json::array({p, n})},
      {Json::array({p, (tmp / "papers-link").string(), p + "/", p}), Json::array({p})},
      {Json::array({(tmp / "missing").string(), (tmp / "a-file").string(), "papers", "", 5, nullptr, n}),
       Json::array({n})},
      {Json("not a list"), Json::array({n})},  // another type keeps the stored list
      {Json::array(), Json::array()},
  };
  for (const auto& c : cases) {
    Json answered = save(Json{{"extraDirs", c.sent}});
    EXPECT_EQ(on_disk()["extraDirs"], c.want) << c.sent.dump();
    EXPECT_EQ(answered["extraDirs"], c.want) << c.sent.dump();
  }
  // At most kMaxExtraDirs are kept, the first ones sent.
  Json many = Json::array();
  for (int i = 0; i < 40; ++i) {
    fs::create_directories(tmp / "many" / std::to_string(i));
    many.push_back((tmp / "many" / std::to_string(i)).string());
  }
  Json kept = save(Json{{"extraDirs", many}})["extraDirs"];
  ASSERT_EQ(kept.size(), ai::kMaxExtraDirs);
  EXPECT_EQ(kept[0], state::path_key(tmp / "many/0"));

  // A document's list is read as it stands, cleaned but not checked against the disk; the
  // agents get only the folders that exist.
  write_file(config(), Json{{"extraDirs", Json::array({n, "relative/dir", 3, (tmp / "gone").string(), n})}}.dump());
  ai::AiSettings s = ai::load_ai_config(data);
  EXPECT_EQ(s["extraDirs"], Json::array({n, (tmp / "gone").string()}));
  EXPECT_EQ(ai::existing_extra_dirs(s), std::vector<fs::path>{fs::path(n)});
  write_file(config(), R"({"extraDirs": {"a": 1}})");
  EXPECT_EQ(ai::load_ai_config(data)["extraDirs"], Json::array());
}

TEST_F(AiSettings, SignInToolsAnswerWhatTheAgentsModuleAnswers) {
  struct Case {
    const char* tool;
    Json args;
    Json want;
  } cases[] = {
      {"ensure_cli_logged_in", {{"kind", "agy"}}, {{"found", false}, {"loggedIn", true}, {"launchedLogin", false}}},
      {"ensure_cli_logged_in", {{"kind", "Codex_cli"}}, {{"found", false}, {"loggedIn", true}, {"launchedLogin", false}}},
      {"ensure_cli_logged_in", {{"kind", 3}}, {{"found", false}, {"loggedIn", true}, {"launchedLogin", false}}},
      {"ensure_cli_logged_in",
       {{"kind", "codex_cli"}},
       {{"found", false}, {"loggedIn", false}, {"launchedLogin", false}, {"kind", "codex_cli"}}},
      {"launch_external_cli_login", Json::object(), {{"launched", false}, {"error", "Unknown CLI kind"}}},
      {"launch_external_cli_login", {{"kind", " gemini_cli"}}, {{"launched", false}, {"error", "Unknown CLI kind"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call_tool(st, c.tool, c.args), (Json{{"structuredContent", c.want}})) << c.tool << " " << c.args.dump();
}

// Every answer, every file of the data folder and standard error of the host, searched for
// every key the session used.
TEST_F(AiSettings, KeysNeverLeaveTheKeyring) {
  const std::vector<std::string> keys = {"AIzaSyLEAKCHECKgemini000000001", "sk-LEAKCHECKopenai0000000002",
                                         "sk-ant-LEAKCHECKanthropic03"};
  write_file(config(), Json{{"geminiApiKey", keys[0]}}.dump());
  std::vector<Json> lines = {
      tool_request("get_ai_settings"),
      tool_request("save_ai_settings", Json{{"openaiApiKey", keys[1]}, {"anthropicApiKey", " " + keys[2]}}),
      tool_request("get_ai_settings"),
      tool_request("save_ai_settings", Json{{"openaiApiKey", kBullets + "0002"}, {"provider", "anthropic"}}),
      tool_request("ensure_cli_logged_in", Json{{"kind", "claude_cli"}}),
      tool_request("get_ai_usage_stats"),
  };
  HostRun run = run_host_batch(data, lines);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  ASSERT_EQ(run.answers.size(), lines.size()) << run.stdout_text;
  for (const Json& a : run.answers) EXPECT_TRUE(a.contains("ok")) << a.dump();
  EXPECT_EQ(run.answers[2]["ok"]["structuredContent"]["hasAnthropicKey"], true);
  std::vector<std::pair<std::string, std::string>> texts = {{"stdout", run.stdout_text}, {"stderr", run.stderr_text}};
  for (const auto& e : fs::recursive_directory_iterator(data))
    if (e.is_regular_file()) texts.emplace_back(e.path().string(), read_file(e.path()));
  for (const auto& [where, text] : texts)
    for (const std::string& k : keys) {
      EXPECT_EQ(text.find(k), std::string::npos) << k << " in " << where;
      EXPECT_EQ(text.find(k.substr(4, 16)), std::string::npos) << "part of " << k << " in " << where;
    }
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(in_keyring(data, i), keys[i]);
}

// Without a reachable keyring: reading answers "no key", saving a key fails with a clear
// text and leaves that key as it was, and the other settings are still saved.
TEST_F(AiSettings, WithoutAKeyringAKeyIsNeverWrittenInClear) {
  write_file(config(), R"({"anthropicApiKey": "sk-ant-earlier-clear-text"})");
  for (const auto& no_bus : std::vector<std::map<std::string, std::optional<std::string>>>{
           {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()}},
           {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt}}}) {
    HostRun run = run_host_batch(
        data,
        {tool_request("save_ai_settings", Json{{"geminiApiKey", "AIzaSy-no-keyring-key"}, {"provider", "gemini"}}),
         tool_request("get_ai_settings"), tool_request("save_ai_settings", Json{{"clearAnthropicApiKey", true}})},
        {}, no_bus);
    ASSERT_EQ(run.answers.size(), 3u) << run.stdout_text << run.stderr_text;
    Json saved = run.answers[0]["ok"];
    EXPECT_EQ(saved["isError"], true) << saved.dump();
    std::string error = saved["structuredContent"]["error"];
    EXPECT_NE(error.find("Gemini API key not saved"), std::string::npos) << error;
    EXPECT_NE(error.find("keyring"), std::string::npos) << error;
    EXPECT_EQ(error.find("AIzaSy-no-keyring-key"), std::string::npos);
    EXPECT_EQ(saved["structuredContent"]["provider"], "gemini") << "the other settings are saved";
    Json v = run.answers[1]["ok"]["structuredContent"];
    EXPECT_EQ(v["hasGeminiKey"], false);
    EXPECT_EQ(v["anthropicKeyMasked"], kBullets + "text") << "the earlier key is still read";
    EXPECT_EQ(run.answers[2]["ok"]["isError"], true) << "clearing an entry the keyring may hold cannot succeed";
    Json disk = on_disk();
    EXPECT_EQ(disk["geminiApiKey"], "");
    EXPECT_EQ(disk["anthropicApiKey"], "sk-ant-earlier-clear-text") << "left as it was";
    EXPECT_EQ(run.stderr_text.find("AIzaSy-no-keyring-key"), std::string::npos);
  }
  EXPECT_EQ(in_keyring(data, 0), std::nullopt);
}

}  // namespace

namespace {

// Goldens: what the settings tools answer and write, literally, so that a change in how
// the engines' settings are described cannot change a stored byte or an answered member.
class AiSettingsGolden : public AiSettings {
 protected:
  // The view without the agents' model lists, which are the model scan's own answer.
  Json view_without_model_lists() {
    Json v = view();
    for (const char* k : {"claudeCliModels", "codexCliModels", "geminiCliModels"}) {
      EXPECT_TRUE(v.contains(k)) << k;
      v.erase(k);
    }
    return v;
  }
};

TEST_F(AiSettingsGolden, TheWholeViewOfAFewDocuments) {
  const std::string idle = R"("job": {"error": "", "status": "idle", "summaryShort": ""})";
  // The web providers for the dialog, with what the keyring holds for each: {id: [hasKey, keyMasked]}.
  auto web_providers = [](std::map<std::string, std::pair<bool, std::string>> keys) {
    Json list = Json::parse(R"json([
        {"id": "gemini", "label": "Google Gemini API Key", "keyLabel": "Gemini Key",
         "keyPlaceholder": "AIza... (saved locally)", "keySetting": "geminiApiKey", "clearFlag": "clearGeminiApiKey",
         "modelSetting": "geminiModel", "defaultModel": "gemini-2.5-pro"},
        {"id": "openai", "label": "OpenAI / DeepSeek / Ollama Compatible API", "keyLabel": "API Key",
         "keyPlaceholder": "sk-... (saved locally)", "keySetting": "openaiApiKey", "clearFlag": "clearOpenaiApiKey",
         "modelSetting": "openaiModel", "defaultModel": "gpt-4o", "baseUrlSetting": "openaiBaseUrl",
         "defaultBaseUrl": "https://api.openai.com/v1"},
        {"id": "anthropic", "label": "Anthropic Claude API Key", "keyLabel": "Claude Key",
         "keyPlaceholder": "sk-ant-... (saved locally)", "keySetting": "anthropicApiKey",
         "clearFlag": "clearAnthropicApiKey", "modelSetting": "anthropicModel",
         "defaultModel": "claude-sonnet-4-20250514"}])json");
    for (Json& p : list) {
      auto [has, masked] = keys[p["id"].get<std::string>()];
      p["hasKey"] = has;
      p["keyMasked"] = masked;
    }
    return list;
  };
  // No document, no key anywhere.
  EXPECT_EQ(view_without_model_lists(), Json::parse(R"({
      "agyAgentMode": "auto", "agyEffort": "medium", "agyFound": false, "agyModel": "", "agyPath": "",
      "agyResolvedPath": "", "anthropicKeyMasked": "", "anthropicModel": "claude-sonnet-4-20250514",
      "applyMode": "direct", "claudeCliFound": false, "claudeCliModel": "", "claudeCliPath": "",
      "claudeCliResolvedPath": "", "codexCliFound": false, "codexCliModel": "", "codexCliPath": "",
      "codexCliResolvedPath": "", "contextRadiusLines": 120, "customCliCmd": "", "customCliModel": "",
      "envAnthropicKey": false, "envGeminiKey": false, "envOpenaiKey": false, "extraDirs": [],
      "geminiCliFound": false, "geminiCliModel": "", "geminiCliPath": "", "geminiCliResolvedPath": "",
      "geminiKeyMasked": "", "geminiModel": "gemini-2.5-pro", "hasAnthropicKey": false, "hasGeminiKey": false,
      "hasOpenaiKey": false, )" + idle + R"(, "openaiBaseUrl": "https://api.openai.com/v1",
      "openaiKeyMasked": "", "openaiModel": "gpt-4o", "provider": "auto", "smartContext": true,
      "webProviders": )" + web_providers({}).dump() + "}"));

  // Every setting given; a key in each of its three places (keyring, clear text, environment).
  const std::string claude = state::path_key(write_executable(bin / "claude", "#!/bin/sh\n"));
  const fs::path agy = write_executable(tmp / "tools" / "agy", "#!/bin/sh\n");
  const fs::path papers = tmp / "papers";
  fs::create_directories(papers);
  save(Json{{"openaiApiKey", "sk-golden-openai-LAST"}});
  write_file(config(), Json{{"provider", "anthropic"}, {"applyMode", "propose"}, {"smartContext", false},
                            {"contextRadiusLines", 300}, {"agyPath", agy.string()}, {"agyEffort", "XHIGH"},
                            {"agyModel", "gemini-3-high"}, {"agyAgentMode", "Accept-Edits"}, {"claudeCliModel", " sonnet "},
                            {"codexCliPath", "/nowhere/codex"}, {"codexCliModel", "gpt-5"}, {"geminiCliPath", " x "},
                            {"geminiCliModel", "gemini-2.5-flash"}, {"customCliCmd", "aider {prompt_file}"},
                            {"customCliModel", "m"}, {"geminiApiKey", "AIzaSy-golden-gemini-key-0123456789WXYZ"},
                            {"geminiModel", "gemini-x"}, {"openaiBaseUrl", "http://127.0.0.1:9/v1"},
                            {"openaiModel", "gpt-x"}, {"anthropicModel", "claude-y"},
                            {"extraDirs", Json::array({papers.string()})}}
                          .dump());
  ScopedEnv anthropic_env({{"ANTHROPIC_API_KEY", std::string("sk-ant-from-the-environment")}});
  Json full = Json::parse(R"({
      "agyAgentMode": "accept-edits", "agyEffort": "xhigh", "agyFound": true, "agyModel": "gemini-3-high",
      "anthropicKeyMasked": "", "anthropicModel": "claude-y", "applyMode": "propose", "claudeCliFound": true,
      "claudeCliModel": " sonnet ", "claudeCliPath": "", "codexCliFound": false, "codexCliModel": "gpt-5",
      "codexCliPath": "/nowhere/codex", "codexCliResolvedPath": "", "contextRadiusLines": 300,
      "customCliCmd": "aider {prompt_file}", "customCliModel": "m", "envAnthropicKey": true, "envGeminiKey": false,
      "envOpenaiKey": false, "geminiCliFound": false, "geminiCliModel": "gemini-2.5-flash", "geminiCliPath": " x ",
      "geminiCliResolvedPath": "", "geminiKeyMasked": "\u2022\u2022\u2022\u2022WXYZ", "geminiModel": "gemini-x",
      "hasAnthropicKey": false, "hasGeminiKey": true, "hasOpenaiKey": true, )" + idle + R"(,
      "openaiBaseUrl": "http://127.0.0.1:9/v1", "openaiKeyMasked": "\u2022\u2022\u2022\u2022LAST",
      "openaiModel": "gpt-x", "provider": "anthropic", "smartContext": false})");
  full["agyPath"] = agy.string();
  full["agyResolvedPath"] = state::path_key(agy);
  full["claudeCliResolvedPath"] = claude;
  full["extraDirs"] = Json::array({papers.string()});
  full["webProviders"] = web_providers({{"gemini", {true, kBullets + "WXYZ"}}, {"openai", {true, kBullets + "LAST"}}});
  EXPECT_EQ(view_without_model_lists(), full);

  // Values of other types: the view shows what the settings hold, a path or a key that is
  // no text as none.
  write_file(config(), R"({"provider": 5, "agyModel": 7, "geminiModel": 3, "openaiBaseUrl": null, "claudeCliPath": 4,
                           "smartContext": "no", "extraDirs": "x", "anthropicApiKey": 12, "customCliCmd": ["a"],
                           "unknown": 1})");
  Json odd = view_without_model_lists();
  EXPECT_EQ(odd, Json::parse(R"({
      "agyAgentMode": "auto", "agyEffort": "medium", "agyFound": false, "agyModel": 7, "agyPath": "",
      "agyResolvedPath": "", "anthropicKeyMasked": "", "anthropicModel": "claude-sonnet-4-20250514",
      "applyMode": "direct", "claudeCliFound": true, "claudeCliModel": "", "claudeCliPath": "",
      "codexCliFound": false, "codexCliModel": "", "codexCliPath": "",
      "codexCliResolvedPath": "", "contextRadiusLines": 120, "customCliCmd": ["a"], "customCliModel": "",
      "envAnthropicKey": true, "envGeminiKey": false, "envOpenaiKey": false, "extraDirs": [],
      "geminiCliFound": false, "geminiCliModel": "", "geminiCliPath": "", "geminiCliResolvedPath": "",
      "geminiKeyMasked": "", "geminiModel": 3, "hasAnthropicKey": false, "hasGeminiKey": false,
      "hasOpenaiKey": true, )" + idle + R"(, "openaiBaseUrl": "https://api.openai.com/v1",
      "openaiKeyMasked": "\u2022\u2022\u2022\u2022LAST", "openaiModel": "gpt-4o", "provider": 5,
      "smartContext": "no", "claudeCliResolvedPath": ")" + claude + R"(",
      "webProviders": )" + web_providers({{"openai", {true, kBullets + "LAST"}}}).dump() + "}"));
}

TEST_F(AiSettingsGolden, TheDocumentASaveWrites) {
  // No document: a save writes the defaults.
  save(Json::object());
  EXPECT_EQ(read_file(config()), R"({
  "agentTimeLimitMinutes": 60,
  "agyAgentMode": "auto",
  "agyEffort": "medium",
  "agyModel": "",
  "agyPath": "",
  "anthropicApiKey": "",
  "anthropicModel": "claude-sonnet-4-20250514",
  "applyMode": "direct",
  "claudeCliModel": "",
  "claudeCliPath": "",
  "codexCliModel": "",
  "codexCliPath": "",
  "contextRadiusLines": 120,
  "customCliCmd": "",
  "customCliModel": "",
  "extraDirs": [],
  "geminiApiKey": "",
  "geminiCliModel": "",
  "geminiCliPath": "",
  "geminiModel": "gemini-2.5-pro",
  "openaiApiKey": "",
  "openaiBaseUrl": "https://api.openai.com/v1",
  "openaiModel": "gpt-4o",
  "provider": "auto",
  "smartContext": true
})");

  // Every argument, padded: each text trimmed, the keys into the keyring.
  const fs::path papers = tmp / "papers";
  fs::create_directories(papers);
  save(Json{{"provider", "gemini_cli"}, {"applyMode", "propose"}, {"smartContext", false},
            {"contextRadiusLines", 250}, {"agyPath", " /opt/agy "}, {"agyEffort", " High "}, {"agyModel", " m1 "},
            {"agyAgentMode", " ACCEPT-EDITS "}, {"claudeCliPath", " /c "}, {"claudeCliModel", " opus "},
            {"codexCliPath", " /x "}, {"codexCliModel", " gpt-5 "}, {"geminiCliPath", " /g "},
            {"geminiCliModel", " flash "}, {"customCliCmd", " aider "}, {"customCliModel", " cm "},
            {"geminiApiKey", " AIzaSy-golden "}, {"geminiModel", " gm "}, {"openaiApiKey", " sk-golden "},
            {"openaiBaseUrl", " http://h/v1 "}, {"openaiModel", " om "}, {"anthropicApiKey", " sk-ant-golden "},
            {"anthropicModel", " am "}, {"extraDirs", Json::array({papers.string()})}});
  const std::string padded = R"({
  "agentTimeLimitMinutes": 60,
  "agyAgentMode": "accept-edits",
  "agyEffort": "high",
  "agyModel": "m1",
  "agyPath": "/opt/agy",
  "anthropicApiKey": "",
  "anthropicModel": "am",
  "applyMode": "propose",
  "claudeCliModel": "opus",
  "claudeCliPath": "/c",
  "codexCliModel": "gpt-5",
  "codexCliPath": "/x",
  "contextRadiusLines": 250,
  "customCliCmd": "aider",
  "customCliModel": "cm",
  "extraDirs": [
    ")" + state::path_key(papers) + R"("
  ],
  "geminiApiKey": "",
  "geminiCliModel": "flash",
  "geminiCliPath": "/g",
  "geminiModel": "gm",
  "openaiApiKey": "",
  "openaiBaseUrl": "http://h/v1",
  "openaiModel": "om",
  "provider": "gemini_cli",
  "smartContext": false
})";
  EXPECT_EQ(read_file(config()), padded);
  EXPECT_EQ((std::vector<std::optional<std::string>>{in_keyring(data, 0), in_keyring(data, 1), in_keyring(data, 2)}),
            (std::vector<std::optional<std::string>>{"AIzaSy-golden", "sk-golden", "sk-ant-golden"}));

  // Blanks: the agents' paths, models and the template become empty, the web providers'
  // models and base address stay, and so do the choices and the keys.
  Json blanks = Json::object();
  for (const char* k : {"provider", "applyMode", "agyPath", "agyEffort", "agyModel", "agyAgentMode", "claudeCliPath",
                        "claudeCliModel", "codexCliPath", "codexCliModel", "geminiCliPath", "geminiCliModel",
                        "customCliCmd", "customCliModel", "geminiApiKey", "geminiModel", "openaiApiKey",
                        "openaiBaseUrl", "openaiModel", "anthropicApiKey", "anthropicModel"})
    blanks[k] = " \t ";
  save(blanks);
  Json after = Json::parse(padded);
  for (const char* k : {"agyPath", "agyModel", "claudeCliPath", "claudeCliModel", "codexCliPath", "codexCliModel",
                        "geminiCliPath", "geminiCliModel", "customCliCmd", "customCliModel"})
    after[k] = "";
  EXPECT_EQ(on_disk(), after);
  EXPECT_EQ(in_keyring(data, 1), "sk-golden");

  // The engine values a save accepts, exactly as written, and how a document's are read.
  for (const char* provider : {"auto", "agy", "claude_cli", "codex_cli", "gemini_cli", "custom_cli", "gemini", "openai",
                               "anthropic"}) {
    save(Json{{"provider", "agy"}});
    save(Json{{"provider", provider}});
    EXPECT_EQ(on_disk()["provider"], provider);
    write_file(config(), Json{{"provider", provider}}.dump());
    EXPECT_EQ(ai::load_ai_config(data)["provider"], provider);
  }
  for (const char* other : {"Agy", "claude-cli", "gemini_api", "openai ", "custom", "anthropic_api"}) {
    save(Json{{"provider", "openai"}});
    save(Json{{"provider", other}});
    EXPECT_EQ(on_disk()["provider"], "openai") << other;
    write_file(config(), Json{{"provider", other}}.dump());
    EXPECT_EQ(ai::load_ai_config(data)["provider"], "auto") << other;
  }
}

TEST_F(AiSettingsGolden, TheKeyringEntriesAreNamedByDataFolderAndKey) {
  const std::string scope = state::path_key(data);
  struct Case {
    const char* name;
    std::string label;
  } cases[] = {{"geminiApiKey", "Ostrivane Gemini API key (" + scope + ")"},
               {"openaiApiKey", "Ostrivane OpenAI-compatible API key (" + scope + ")"},
               {"anthropicApiKey", "Ostrivane Anthropic API key (" + scope + ")"}};
  ASSERT_EQ(ai::kProviderKeySlots.size(), std::size(cases));
  save(Json{{"geminiApiKey", "k-gemini"}, {"openaiApiKey", "k-openai"}, {"anthropicApiKey", "k-anthropic"}});
  const char* stored[] = {"k-gemini", "k-openai", "k-anthropic"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    platform::SecretName name = ai::provider_secret_name(data, ai::kProviderKeySlots[i]);
    EXPECT_EQ(name.scope, scope);
    EXPECT_EQ(name.name, cases[i].name);
    EXPECT_EQ(name.label, cases[i].label);
    // Looked up by the literal attributes, as an earlier version stored them.
    auto found = platform::system_secret_store().lookup(platform::SecretName{scope, cases[i].name, ""});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, stored[i]) << cases[i].name;
  }
}

}  // namespace

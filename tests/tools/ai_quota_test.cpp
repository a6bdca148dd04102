// get_ai_quota and the gathering behind it: a fake agy on a prepended PATH, Claude plan
// files and Codex session logs in a temporary home, and the 45-second cache.
#include "ai/quota_tool.hpp"
#include "cli_providers/quotas.hpp"
#include "core/clock.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kAgyJson =
    R"({"status":"ok","command":{"name":"usage","data":{"groups":[{"name":"Gemini Models","buckets":[{"window":"weekly","remaining_fraction":0.5}]},{"name":"Claude and GPT models","buckets":[{"window":"5h","remaining_fraction":0.25}]}]}}})";

std::string plan_usage(int64_t t_ms, double fh, double sd) {
  return R"({"samples":[{"t":)" + std::to_string(t_ms) + R"(,"u":{"fh":)" + std::to_string(fh) + R"(,"sd":)" +
         std::to_string(sd) + "}}]}";
}

class Quotas : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path bin = tmp / "bin";
  fs::path runs = tmp / "agy-runs";
  ScopedEnv env{{{"HOME", home.string()},
                 {"USERPROFILE", std::nullopt},
                 {"HOMEDRIVE", std::nullopt},
                 {"LOCALAPPDATA", std::nullopt},
                 {"APPDATA", std::nullopt},
                 {"XDG_DATA_HOME", std::nullopt},
                 {"XDG_CONFIG_HOME", std::nullopt},
                 {"NPM_CONFIG_PREFIX", std::nullopt},
                 {"AGY_RUNS", runs.string()},
                 {"PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}}};
  state::SharedState st;

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(bin);
    st = make_state(tmp / "data");
  }
  // A fake agy that records each run and prints `output`, then exits with `code`.
  void fake_agy(const std::string& output, int code = 0) {
    write_file(tmp / "agy-output", output);
    write_executable(bin / "agy", "#!/bin/sh\n[ \"$1 $2\" = \"usage --json\" ] || exit 9\necho run >> \"$AGY_RUNS\"\ncat '" +
                                      (tmp / "agy-output").string() + "'\nexit " + std::to_string(code) + "\n");
  }
  int agy_runs() {
    std::string text = fs::exists(runs) ? read_file(runs) : "";
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  Json quota(Json args = Json::object()) {
    Json r = call_tool(st, "get_ai_quota", args);
    EXPECT_EQ(r.size(), 1u) << r.dump();
    return r["structuredContent"];
  }
  static std::vector<std::string> titles(const Json& answer) {
    std::vector<std::string> out;
    for (const Json& g : answer["groups"]) out.push_back(g["title"]);
    return out;
  }
};

TEST_F(Quotas, AgyGroupsComeFirstThenClaudeThenCodex) {
  fake_agy(kAgyJson, 3);  // a failing exit status does not discard what it printed
  int64_t now_ms = static_cast<int64_t>(state::now_ts_f64() * 1000);
  write_file(home / ".claude/cache/plan-usage-history.json", plan_usage(now_ms - 1000, 10, 20));
  write_file(home / ".codex/sessions/2025/x.jsonl",
             R"({"payload":{"rate_limits":{"plan_type":"pro","primary":{"used_percent":5,"window_minutes":300}}}})");
  write_file(tmp / "data/ai_config.json", R"({"provider": "agy", "agyModel": "gemini-3-pro"})");
  double before = state::now_ts_f64();
  Json q = quota();
  EXPECT_EQ(titles(q), (std::vector<std::string>{"反重力套餐 · Gemini 模型池", "反重力套餐 · 附赠 Claude / GPT 池",
                                                 "独立 Anthropic Claude 订阅 (桌面端缓存)", "独立 OpenAI Codex 订阅 (Pro)"}));
  EXPECT_EQ(q["groups"][2]["buckets"][0]["remainingPct"], 90);
  EXPECT_EQ(q["provider"], "agy");
  EXPECT_EQ(q["agyModel"], "gemini-3-pro");
  EXPECT_GE(q["fetchedAt"].get<double>(), before);
  EXPECT_EQ(agy_runs(), 1);
}

TEST_F(Quotas, AgyTextOutputAndNothingAtAll) {
  fake_agy("Gemini Pro\t5 Hours\t42.5%\tin 3h\n");
  Json q = quota();
  ASSERT_EQ(q["groups"].size(), 1u) << q.dump();
  EXPECT_EQ(q["groups"][0]["buckets"][0]["remainingPct"], 43);
  EXPECT_EQ(q["provider"], "auto");
  EXPECT_EQ(q["agyModel"], "");
  fs::remove(bin / "agy");
  Json none = quota(Json{{"refresh", true}});
  EXPECT_EQ(none["groups"], Json::array());
  EXPECT_EQ(none.size(), 4u) << "groups, fetchedAt, provider, agyModel";
}

TEST_F(Quotas, AHangingAgyIsStoppedAtItsLimitAndGivesNothing) {
  write_executable(bin / "agy", "#!/bin/sh\necho '" + std::string(kAgyJson) + "'\nsleep 30 &\nsleep 30\n");
  auto start = Clock::now();
  Json q = cli_providers::query_ai_quotas((bin / "agy").string(), false, false, std::chrono::milliseconds(500));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(q["groups"], Json::array()) << "output of a run cut off at the limit is not trusted";
  // An agy that cannot be started contributes nothing either.
  Json missing = cli_providers::query_ai_quotas((tmp / "no-agy").string(), false, false);
  EXPECT_EQ(missing["groups"], Json::array());
}

TEST_F(Quotas, TheNewestUsablePlanUsageFileGivesTheClaudeGroup) {
  int64_t now_ms = static_cast<int64_t>(state::now_ts_f64() * 1000);
  fs::path older = write_file(home / ".config/Claude/plan-usage-history.json", plan_usage(now_ms - 1000, 40, 40));
  fs::path newer = write_file(home / ".claude/a/b/PLAN-usage-history.JSON", plan_usage(now_ms - 1000, 10, 10));
  fs::path too_deep = write_file(home / ".claude/a/b/c/plan-usage-history.json", plan_usage(now_ms - 1000, 0, 0));
  touch_at(older, 1000);
  touch_at(newer, 2000);
  touch_at(too_deep, 3000);
  auto group = [&] { return cli_providers::find_claude_plan_usage_snapshot(now_ms); };
  EXPECT_EQ(group().value()["minRemainingPct"], 90) << "depth 3 is found, depth 4 is not";
  write_file(newer, "{\"samples\": [");
  touch_at(newer, 2000);
  EXPECT_EQ(group().value()["minRemainingPct"], 60) << "an unparsable newer file sends the search to the older one";
  write_file(older, plan_usage(now_ms - 8LL * 24 * 3600 * 1000, 40, 40));
  EXPECT_EQ(group().value()["title"], "独立 Anthropic Claude 订阅") << "stale";
  fs::remove(older);
  EXPECT_EQ(group(), std::nullopt);

  // Nothing usable: the placeholder when Claude Code is installed, nothing otherwise.
  EXPECT_EQ(quota()["groups"], Json::array());
  write_executable(bin / "claude", "#!/bin/sh\n");
  Json placeholder = quota(Json{{"refresh", true}})["groups"];
  EXPECT_EQ(placeholder, Json::parse(R"J([{"provider":"claude_cli","vendorKey":"claude","title":"独立 Anthropic Claude 订阅",
      "usageUrl":"https://claude.ai/settings/usage","note":"本机未找到桌面端用量缓存，点击右侧前往官网查看实时周额度",
      "buckets":[],"minRemainingPct":null}])J"));
}

TEST_F(Quotas, CodexLogsAreReadWhenTheSessionsFolderExistsOrCodexIsInstalled) {
  const std::string line = R"({"rate_limits":{"plan_type":"plus","primary":{"used_percent":50}}})";
  write_file(home / ".codex/sessions/s.jsonl", line);
  EXPECT_EQ(titles(quota()), std::vector<std::string>{"独立 OpenAI Codex 订阅 (Plus)"});
  fs::remove_all(home / ".codex/sessions");
  write_executable(bin / "codex", "#!/bin/sh\n");
  EXPECT_EQ(quota(Json{{"refresh", true}})["groups"], Json::array());
}

TEST_F(Quotas, AnAnswerIsReusedForFortyFiveSecondsUnlessRefreshIsTrue) {
  fake_agy(kAgyJson);
  write_file(tmp / "data/ai_config.json", R"({"provider": "agy", "agyModel": "m1"})");
  Json first = quota();
  EXPECT_EQ(agy_runs(), 1);
  // The cached answer keeps the settings it was built with.
  write_file(tmp / "data/ai_config.json", R"({"provider": "gemini", "agyModel": "m2"})");
  for (Json refresh : {Json("true"), Json(1), Json(false), Json(nullptr)})
    EXPECT_EQ(quota(Json{{"refresh", refresh}}), first) << refresh.dump();
  EXPECT_EQ(agy_runs(), 1);
  Json forced = quota(Json{{"refresh", true}});
  EXPECT_EQ(agy_runs(), 2);
  EXPECT_EQ(forced["provider"], "gemini");
  EXPECT_EQ(forced["agyModel"], "m2");
  EXPECT_EQ(quota(), forced) << "a forced refresh replaces the entry";

  st->quota_cache.lock()->value().fetched_at = state::now_ts_f64() - 44.5;
  quota();
  EXPECT_EQ(agy_runs(), 2);
  st->quota_cache.lock()->value().fetched_at = state::now_ts_f64() - 45.0;
  quota();
  EXPECT_EQ(agy_runs(), 3) << "an entry 45 seconds old is not used";
  st->quota_cache.set(std::nullopt);  // as a finished chat turn leaves it
  quota();
  EXPECT_EQ(agy_runs(), 4);
}

}  // namespace

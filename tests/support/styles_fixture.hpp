// Fixtures of the writing-style suites: a data folder and a home folder of their own, so
// that no test ever writes the real agents' instruction files.
#pragma once

#include "core/json.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#ifdef OSTRI_TEST_HTTP
#include "loopback_server.hpp"
#endif

namespace styles_test {

namespace fs = std::filesystem;
using state::Json;

// The markers of the agents' managed block, spelled out here apart from the code's own.
inline const std::string kStart = "<!-- TWV-WRITING-STYLES:START -->";
inline const std::string kEnd = "<!-- TWV-WRITING-STYLES:END -->";

// HOME is a temporary folder for the object's life; the other home variables, which would
// win over it, and the sync switch are unset.
struct HomeAndData {
  testing_support::TempDir data, home;
  testing_support::ScopedEnv env{{{"HOME", home.path().string()},
                                  {"USERPROFILE", std::nullopt},
                                  {"HOMEDRIVE", std::nullopt},
                                  {"HOMEPATH", std::nullopt},
                                  {"CODEX_HOME", std::nullopt},
                                  {"TWV_SKIP_EXTERNAL_SYNC", std::nullopt}}};

  fs::path lib() const { return data / "writing_styles"; }
  fs::path style_file(const std::string& id) const { return lib() / (id + ".md"); }
  fs::path claude_md() const { return home / ".claude/CLAUDE.md"; }
  fs::path agents_md() const { return home / ".codex/AGENTS.md"; }
  fs::path gemini_md() const { return home / ".gemini/GEMINI.md"; }
  fs::path skill_md() const { return home / ".gemini/config/skills/tavrin-styles/SKILL.md"; }

  // A library written by hand: the style files and an index.json.
  void write_library(const Json& index, const std::map<std::string, std::string>& files) const {
    for (const auto& [id, text] : files) testing_support::write_file(style_file(id), text);
    testing_support::write_file(lib() / "index.json", index.dump(2));
  }
  Json index() const { return Json::parse(testing_support::read_file(lib() / "index.json")); }
};

#ifdef OSTRI_TEST_HTTP
// The test host (build/ostrivane-host) on a data folder, and its tools over HTTP.
struct HostTools {
  testing_support::HostServer host;
  httplib::Client client;

  explicit HostTools(const fs::path& data_dir) : host(data_dir), client("127.0.0.1", host.port()) {
    client.set_read_timeout(30, 0);
  }
  // The tool's whole answer; null when the host refused the call.
  Json operator()(const std::string& name, const Json& args = Json::object()) {
    auto res = client.Post("/invoke/dispatch_tool", Json{{"name", name}, {"arguments", args}}.dump(), "application/json");
    EXPECT_TRUE(res && res->status == 200) << name;
    return res && res->status == 200 ? Json::parse(res->body) : Json();
  }
  // Polls the style job until it is no longer running or `stop` holds of it (20 s at most).
  Json poll_style_job(const std::function<bool(const Json&)>& stop = nullptr) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Json job;
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      job = (*this)("get_style_ai_assist_job")["structuredContent"]["job"];
    } while (job["status"] == "running" && !(stop && stop(job)) && std::chrono::steady_clock::now() < until);
    return job;
  }
};
#endif

}  // namespace styles_test

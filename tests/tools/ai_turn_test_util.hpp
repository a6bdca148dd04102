// Fixtures of the chat-turn suites: loopback mocks standing in for the three web providers
// (answering in their real response shapes), the settings and environment that point the
// program at them, a LaTeX project compiled with real TeX, and a wait for a job's end.
#pragma once

#include "core/documents.hpp"
#include "core/paths.hpp"
#include "latex/compile.hpp"
#include "loopback_server.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace turn_test {

namespace fs = std::filesystem;
using state::Json;
using testing_support::TempDir;
using testing_support::write_file;

// One mock for all three providers. It answers every request with `reply` in the shape of
// the provider its path names, or with `status` and `error_body`; with `stall` set it
// holds the answer back until release() (or 20 seconds).
class ProviderMock {
 public:
  ProviderMock() {
    server_.server().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::string reply;
      int status;
      std::string error_body;
      {
        std::lock_guard lock(m_);
        bodies_.push_back(Json::parse(req.body, nullptr, false));
        paths_.push_back(req.path);
        reply = this->reply;
        status = this->status;
        error_body = this->error_body;
      }
      cv_.notify_all();
      if (stall) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
      }
      res.status = status;
      if (status != 200) {
        res.set_content(error_body, "application/json");
        return;
      }
      res.set_content(answer_for(req.path, reply).dump(), "application/json");
    });
    server_.start();
  }
  ~ProviderMock() {
    release();
    server_.stop();
  }
  void release() {
    {
      std::lock_guard lock(m_);
      released_ = true;
    }
    cv_.notify_all();
  }
  // Waits until `n` requests have come in.
  bool wait_for_requests(size_t n, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return bodies_.size() >= n; });
  }
  std::vector<Json> bodies() {
    std::lock_guard lock(m_);
    return bodies_;
  }
  std::vector<std::string> paths() {
    std::lock_guard lock(m_);
    return paths_;
  }
  std::string base() const { return server_.url(""); }

  std::string reply = "OK.";
  int status = 200;
  std::string error_body = R"({"error":{"message":"mock failure"}})";
  bool stall = false;

 private:
  static Json answer_for(const std::string& path, const std::string& reply) {
    if (path.find(":generateContent") != std::string::npos)
      return Json{{"candidates", {{{"content", {{"parts", {{{"text", reply}}}}, {"role", "model"}}}, {"finishReason", "STOP"}}}},
                  {"usageMetadata", {{"promptTokenCount", 120}, {"candidatesTokenCount", 30}}}};
    if (path.find("/v1/messages") != std::string::npos)
      return Json{{"type", "message"},
                  {"role", "assistant"},
                  {"model", "claude-sonnet-4-20250514"},
                  {"content", {{{"type", "text"}, {"text", reply}}}},
                  {"usage", {{"input_tokens", 100}, {"cache_read_input_tokens", 20}, {"output_tokens", 25}}}};
    return Json{{"object", "chat.completion"},
                {"model", "gpt-4o"},
                {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", reply}}}, {"finish_reason", "stop"}}}},
                {"usage", {{"prompt_tokens", 200}, {"completion_tokens", 40}}}};
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<Json> bodies_;
  std::vector<std::string> paths_;
  testing_support::LoopbackServer server_;
};

// The environment of a turn against the mock: keys for the three providers, the fixed
// Gemini and Anthropic addresses moved to the mock, no proxy.
inline std::map<std::string, std::optional<std::string>> provider_env(const ProviderMock& mock) {
  return {{"OPENAI_API_KEY", "sk-test-openai"},
          {"GEMINI_API_KEY", "test-gemini"},
          {"ANTHROPIC_API_KEY", "sk-ant-test"},
          {"TAVRIN_GEMINI_BASE_URL", mock.base()},
          {"TAVRIN_ANTHROPIC_BASE_URL", mock.base()},
          {"http_proxy", std::nullopt},
          {"https_proxy", std::nullopt},
          {"HTTP_PROXY", std::nullopt},
          {"HTTPS_PROXY", std::nullopt},
          {"all_proxy", std::nullopt},
          {"ALL_PROXY", std::nullopt},
          {"no_proxy", std::nullopt},
          {"NO_PROXY", std::nullopt}};
}

// ai_config.json naming the engine and pointing the OpenAI-compatible service at the mock.
inline void write_settings(const fs::path& data_dir, const ProviderMock& mock, const std::string& provider,
                           Json extra = Json::object()) {
  Json doc{{"provider", provider}, {"openaiBaseUrl", mock.base() + "/v1"}};
  doc.update(extra);
  ASSERT_FALSE(state::save_json_atomic(data_dir / "ai_config.json", doc));
}

inline const char* kMainTex =
    "\\documentclass{article}\n"
    "\\begin{document}\n"
    "Hello world.\n"
    "\\end{document}\n";

// A LaTeX project in a temporary folder and the state of a data folder beside it.
struct CompiledProject {
  TempDir data, work;
  fs::path project = state::canonical_path(work.path()) / "proj";
  fs::path pdf = project / "main.pdf";
  fs::path tex = project / "main.tex";
  state::SharedState st = testing_support::make_state(data.path());

  // Writes main.tex and builds main.pdf from it with real TeX.
  void build() {
    write_file(tex, kMainTex);
    auto compiled = latex::compile_project_latex(pdf, "pdflatex", std::nullopt);
    ASSERT_TRUE(compiled.ok) << compiled.to_json().dump(1);
  }
};

// Polls the job of `thread_id` until it leaves "running".
inline Json wait_for_job_end(const state::SharedState& st, const std::string& thread_id,
                             std::chrono::seconds limit = std::chrono::seconds(120)) {
  auto until = std::chrono::steady_clock::now() + limit;
  Json job;
  while (std::chrono::steady_clock::now() < until) {
    job = testing_support::call_tool(st, "get_standalone_ai_job", Json{{"threadId", thread_id}})["structuredContent"];
    if (job["status"] != "running") return job;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the job did not end: " << job.dump();
  return job;
}

}  // namespace turn_test

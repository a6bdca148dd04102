// Fixtures of the chat-turn suites: loopback mocks standing in for the three web providers
// (answering in their real response shapes), the settings and environment that point the
// program at them, a LaTeX project compiled with real TeX, and a wait for a job's end.
#pragma once

#include "core/documents.hpp"
#include "core/paths.hpp"
#include "latex/compile.hpp"
#include "provider_mock.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace turn_test {

namespace fs = std::filesystem;
using state::Json;
using testing_support::TempDir;
using testing_support::write_file;

// The loopback provider mock answering every request with `reply` in the shape of the
// provider its path names; with `status` set it answers `body` (a provider's error) instead.
class ProviderMock : public testing_support::ProviderMock {
 public:
  ProviderMock() {
    body = R"({"error":{"message":"mock failure"}})";
    answer_with_body = [this](const std::string& path, const std::string& request) {
      return answer_for(path, reply_for ? reply_for(Json::parse(request, nullptr, false)) : reply).dump();
    };
  }
  std::vector<Json> bodies() {
    std::vector<Json> out;
    for (const auto& r : requests()) out.push_back(Json::parse(r.body, nullptr, false));
    return out;
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.path);
    return out;
  }

  std::string reply = "OK.";
  // When set, the reply to each request, from its body (say, from the message it carries).
  std::function<std::string(const Json& request)> reply_for;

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
};

// The environment of a turn against the mock: keys for the three providers, the fixed
// Gemini and Anthropic addresses moved to the mock, no proxy.
inline std::map<std::string, std::optional<std::string>> provider_env(const ProviderMock& mock) {
  return testing_support::without_proxies({{"OPENAI_API_KEY", "sk-test-openai"},
                                           {"GEMINI_API_KEY", "test-gemini"},
                                           {"ANTHROPIC_API_KEY", "sk-ant-test"},
                                           {"TAVRIN_GEMINI_BASE_URL", mock.base()},
                                           {"TAVRIN_ANTHROPIC_BASE_URL", mock.base()}});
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

// One tool call answering its structuredContent: in this process, or through a test host.
using ToolCall = std::function<Json(const std::string& name, const Json& args)>;

// Polls the job of `thread_id` through `tool` until it leaves "running".
inline Json wait_for_job_end(const ToolCall& tool, const std::string& thread_id,
                             std::chrono::seconds limit = std::chrono::seconds(120)) {
  auto until = std::chrono::steady_clock::now() + limit;
  Json job;
  while (std::chrono::steady_clock::now() < until) {
    job = tool("get_standalone_ai_job", Json{{"threadId", thread_id}});
    if (job["status"] != "running") return job;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the job did not end: " << job.dump();
  return job;
}

inline Json wait_for_job_end(const state::SharedState& st, const std::string& thread_id,
                             std::chrono::seconds limit = std::chrono::seconds(120)) {
  ToolCall in_process = [&st](const std::string& name, const Json& args) {
    return testing_support::call_tool(st, name, args)["structuredContent"];
  };
  return wait_for_job_end(in_process, thread_id, limit);
}

}  // namespace turn_test

// Helpers of the provider benchmark (bench/provider/run):
//   bench_provider mock PORT_FILE        an OpenAI-compatible mock on 127.0.0.1 that reads the
//                                        whole request and answers at once; serves until
//                                        standard input closes
//   bench_provider body DATA_DIR FILE    writes the body a turn of the fixture sends
//   bench_provider call BASE DATA_DIR N  N calls through ai::call_http_ai, each a request of its
//                                        own on a new connection; exit 1 on a failure
// The fixture: ten history messages and one 3 MiB screenshot in DATA_DIR/annotations.
#include "ai/http_ai.hpp"
#include "ai/http_ai_wire.hpp"
#include "core/documents.hpp"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

namespace {

using state::Json;

ai::HttpAiRequest fixture_request(const std::string& base, const std::filesystem::path& data_dir) {
  ai::AiSettings settings = ai::default_ai_settings();
  settings["openaiBaseUrl"] = base + "/v1";
  ai::HttpAiRequest r = ai::make_http_ai_request({ai::ProviderCred::Kind::OpenAiApi, "sk-bench"}, settings);
  r.system_prompt = "You are a careful assistant for a LaTeX project.";
  r.user_prompt = "Please look at the highlighted region of page 3 and suggest a clearer proof.";
  for (int i = 0; i < 10; ++i)
    r.messages.push_back({{"role", i % 2 ? "assistant" : "user"},
                          {"text", "Message " + std::to_string(i) + ": " + std::string(600, 'a' + i % 26)}});
  Json annotations = Json::array({Json{{"imagePath", (data_dir / "annotations" / "shot.png").string()}}});
  r.screenshots = ai::screenshots_of(annotations, data_dir);
  return r;
}

const char* const kAnswer =
    R"({"id":"chatcmpl-bench","object":"chat.completion","model":"gpt-4o-2024-08-06","choices":[{"index":0,)"
    R"("message":{"role":"assistant","content":"A clearer proof follows."},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":1200,"completion_tokens":40,"total_tokens":1240}})";

int mock(const std::string& port_file) {
  httplib::Server server;
  server.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kAnswer, "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::ofstream(port_file) << port << "\n";
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  server.stop();
  serving.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "mock" && argc == 3) return mock(argv[2]);
  if (mode == "body" && argc == 4) {
    ai::HttpAiRequest r = fixture_request("http://127.0.0.1", argv[2]);
    std::vector<std::string> images;
    for (const auto& p : r.screenshots) images.push_back(*state::read_file_bytes(p));
    std::ofstream(argv[3], std::ios::binary) << ai::wire::build_request(r, images).body;
    return r.screenshots.size() == 1 ? 0 : 1;
  }
  if (mode == "call" && argc == 5) {
    for (int i = std::atoi(argv[4]); i > 0; --i) {
      // The request is built afresh each time: the screenshot is read and encoded per call.
      ai::HttpAiResult result = ai::call_http_ai(fixture_request(argv[2], argv[3]));
      if (!result.ok || result.reply_text.empty()) {
        std::fprintf(stderr, "bench_provider: %s\n", result.error.c_str());
        return 1;
      }
    }
    return 0;
  }
  std::fprintf(stderr, "usage: bench_provider mock PORT_FILE | body DATA_DIR FILE | call BASE DATA_DIR N\n");
  return 2;
}

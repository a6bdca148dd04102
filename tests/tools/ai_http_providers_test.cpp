// The three web providers against loopback mocks that check method, path, headers and body
// exactly and answer in the providers' own shapes.
#include "ai/http_ai.hpp"
#include "provider_mock.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace testing_support;
using Kind = ai::ProviderCred::Kind;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kGeminiKey = "AIzaSyMOCK-gemini-key_0001";
const char* const kOpenaiKey = "sk-MOCK-openai-key-0002";
const char* const kAnthropicKey = "sk-ant-MOCK-anthropic-0003";

class HttpProviders : public ::testing::Test {
 protected:
  ProviderMock mock;
  TempDir data;
  ScopedEnv env{without_proxies({{"TAVRIN_GEMINI_BASE_URL", mock.base()},
                                 {"TAVRIN_ANTHROPIC_BASE_URL", mock.base() + "/ignored/path"}})};

  // A turn with history and two screenshots ("PNG1", "PNG2").
  ai::HttpAiRequest request(Kind kind) {
    ai::AiSettings s = ai::default_ai_settings();
    s["openaiBaseUrl"] = mock.base() + "/v1//";
    const char* key = kind == Kind::GeminiApi ? kGeminiKey : kind == Kind::OpenAiApi ? kOpenaiKey : kAnthropicKey;
    ai::HttpAiRequest r = ai::make_http_ai_request({kind, key}, s);
    r.system_prompt = "SYS";
    r.user_prompt = "USER";
    r.messages = Json::parse(R"([{"role":"user","text":" q1 "},{"role":"assistant","text":"a1"},
                                 {"role":"assistant","text":"⚠ x","isError":true},{"role":"user","text":"  "}])");
    Json anns = Json::array({Json{{"imagePath", write_file(data / "annotations/a.png", "PNG1").string()}},
                             Json{{"imagePath", write_file(data / "annotations/b.png", "PNG2").string()}}});
    r.screenshots = ai::screenshots_of(anns, data.path());
    return r;
  }
  std::map<std::string, std::string> headers_with(std::map<std::string, std::string> extra, const Seen& seen) {
    extra["Host"] = "127.0.0.1:" + std::to_string(mock.port());
    extra["Content-Type"] = "application/json";
    extra["Content-Length"] = std::to_string(seen.body.size());
    return extra;
  }
};

TEST_F(HttpProviders, GeminiRequestAndAnswer) {
  mock.body = R"({"candidates":[{"content":{"parts":[{"text":"Hello"},{"thoughtSignature":"x"},{"text":"World"}],
      "role":"model"},"finishReason":"STOP","index":0}],"usageMetadata":{"promptTokenCount":100,
      "cachedContentTokenCount":40,"candidatesTokenCount":10,"thoughtsTokenCount":5,"totalTokenCount":155},
      "modelVersion":"gemini-2.5-pro-preview","responseId":"r1"})";
  ai::HttpAiResult r = ai::call_http_ai(request(Kind::GeminiApi));
  ASSERT_TRUE(r.ok) << r.error;
  Seen seen = mock.seen();
  EXPECT_EQ(seen.method, "POST");
  // The key in its header, never in the address (which logs and proxies keep).
  EXPECT_EQ(seen.target, "/v1beta/models/gemini-2.5-pro:generateContent");
  EXPECT_EQ(seen.headers, headers_with({{"x-goog-api-key", kGeminiKey}}, seen));
  EXPECT_EQ(Json::parse(seen.body), Json::parse(R"({
      "systemInstruction": {"parts": [{"text": "SYS"}]},
      "contents": [
        {"role": "user", "parts": [{"text": "q1"}]},
        {"role": "model", "parts": [{"text": "a1"}]},
        {"role": "user", "parts": [{"text": "USER"},
          {"inline_data": {"mime_type": "image/png", "data": "UE5HMQ=="}},
          {"inline_data": {"mime_type": "image/png", "data": "UE5HMg=="}}]}],
      "generationConfig": {"temperature": 0.2}})"));
  EXPECT_EQ(r.reply_text, "Hello\nWorld");
  ASSERT_TRUE(r.usage);
  EXPECT_EQ(r.usage->model, "gemini-2.5-pro") << "Gemini usage names the requested model";
  EXPECT_EQ(r.usage->input_tokens, 100u);
  EXPECT_EQ(r.usage->cache_read_tokens, 40u);
  EXPECT_EQ(r.usage->output_tokens, 15u);
}

TEST_F(HttpProviders, OpenAiCompatibleRequestAndAnswer) {
  mock.body = R"({"id":"chatcmpl-1","object":"chat.completion","created":1700000000,"model":"gpt-4o-2024-08-06",
      "choices":[{"index":0,"message":{"role":"assistant","content":"Reply\n","refusal":null},"finish_reason":"stop"}],
      "usage":{"prompt_tokens":50,"completion_tokens":7,"total_tokens":57,"prompt_tokens_details":{"cached_tokens":20}}})";
  ai::HttpAiResult r = ai::call_http_ai(request(Kind::OpenAiApi));
  ASSERT_TRUE(r.ok) << r.error;
  Seen seen = mock.seen();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v1/chat/completions");
  EXPECT_EQ(seen.headers, headers_with({{"Authorization", std::string("Bearer ") + kOpenaiKey}}, seen));
  EXPECT_EQ(Json::parse(seen.body), Json::parse(R"({
      "model": "gpt-4o",
      "messages": [
        {"role": "system", "content": "SYS"},
        {"role": "user", "content": "q1"},
        {"role": "assistant", "content": "a1"},
        {"role": "assistant", "content": "⚠ x"},
        {"role": "user", "content": [{"type": "text", "text": "USER"},
          {"type": "image_url", "image_url": {"url": "data:image/png;base64,UE5HMQ=="}},
          {"type": "image_url", "image_url": {"url": "data:image/png;base64,UE5HMg=="}}]}],
      "temperature": 0.2})"));
  EXPECT_EQ(r.reply_text, "Reply\n");
  ASSERT_TRUE(r.usage);
  EXPECT_EQ(r.usage->model, "gpt-4o-2024-08-06") << "the answered model";
  EXPECT_EQ(r.usage->cache_read_tokens, 20u);
  EXPECT_EQ(r.usage->output_tokens, 7u);
}

TEST_F(HttpProviders, AnthropicRequestAndAnswer) {
  mock.body = R"({"id":"msg_01","type":"message","role":"assistant","model":"claude-sonnet-4-5",
      "content":[{"type":"text","text":"Part one"},{"type":"tool_use","id":"toolu_1","name":"x","input":{}},
                 {"type":"text","text":"Part two"}],"stop_reason":"end_turn","stop_sequence":null,
      "usage":{"input_tokens":10,"cache_creation_input_tokens":20,"cache_read_input_tokens":90,"output_tokens":3}})";
  ai::HttpAiResult r = ai::call_http_ai(request(Kind::AnthropicApi));
  ASSERT_TRUE(r.ok) << r.error;
  Seen seen = mock.seen();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v1/messages") << "the seam replaces scheme and authority only";
  EXPECT_EQ(seen.headers, headers_with({{"x-api-key", kAnthropicKey}, {"anthropic-version", "2023-06-01"}}, seen));
  EXPECT_EQ(Json::parse(seen.body), Json::parse(R"({
      "model": "claude-sonnet-4-20250514",
      "max_tokens": 8192,
      "system": "SYS",
      "messages": [
        {"role": "user", "content": "q1"},
        {"role": "assistant", "content": "a1"},
        {"role": "assistant", "content": "⚠ x"},
        {"role": "user", "content": [
          {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "UE5HMQ=="}},
          {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "UE5HMg=="}},
          {"type": "text", "text": "USER"}]}]})"));
  EXPECT_EQ(r.reply_text, "Part one\nPart two");
  ASSERT_TRUE(r.usage);
  EXPECT_EQ(r.usage->model, "claude-sonnet-4-5");
  EXPECT_EQ(r.usage->input_tokens, 120u);
  EXPECT_EQ(r.usage->cache_hit_pct(), 75.0);
}

TEST_F(HttpProviders, FailedAnswersGiveOneLineWithoutAddressOrKey) {
  const std::string decode = "error decoding the OpenAI-compatible API's answer: it is not JSON";
  std::string big = "{\"error\":\"" + std::string(5'000'000, 'x') + "\"}";
  struct Case {
    int status;
    std::string content_type, body, location;
    std::string want;  // exact, or the start when it ends in "…"
  } cases[] = {
      {429, "application/json", R"({"error": {"message": "Rate limit reached", "type": "rate_limit_error"}})", "",
       R"(HTTP 429 Too Many Requests: {"error":{"message":"Rate limit reached","type":"rate_limit_error"}})"},
      {401, "application/json", R"({"error":"bad key"})", "", R"(HTTP 401 Unauthorized: {"error":"bad key"})"},
      {599, "application/json", R"([1])", "", "HTTP 599: [1]"},
      // Not JSON: the status and the start of the body on one line, not "it is not JSON".
      {502, "text/html", "<html><body><h1>502 Bad Gateway</h1></body></html>", "",
       "HTTP 502 Bad Gateway: <html><body><h1>502 Bad Gateway</h1></body></html>"},
      {500, "text/plain", "upstream\r\n\tconnect   error\n\n", "", "HTTP 500 Internal Server Error: upstream connect error"},
      {503, "text/html", std::string(5000, 'z'), "", "HTTP 503 Service Unavailable: " + std::string(200, 'z') + "…"},
      {404, "application/json", "", "", "HTTP 404 Not Found: (an empty answer)"},
      {200, "application/json", "", "", decode},
      {200, "text/html", "<html>login</html>", "", decode},
      {302, "application/json", R"({"moved":true})", "/v1/elsewhere", R"(HTTP 302 Found: {"moved":true})"},
      {500, "application/json", big, "", "HTTP 500 Internal Server Error: {\"error\":\"xxx…"},
  };
  for (const auto& c : cases) {
    mock.status = c.status;
    mock.content_type = c.content_type;
    mock.body = c.body;
    mock.location = c.location;
    int hits_before = mock.seen().hits;
    ai::HttpAiResult r = ai::call_http_ai(request(Kind::OpenAiApi));
    EXPECT_FALSE(r.ok) << c.status;
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(mock.seen().hits, hits_before + 1) << c.status << ": a redirect is never followed";
    if (c.want.size() > 3 && c.want.compare(c.want.size() - 3, 3, "…") == 0) {
      EXPECT_EQ(r.error.rfind(c.want.substr(0, c.want.size() - 3), 0), 0u) << r.error.substr(0, 80);
      EXPECT_LT(r.error.size(), 2100u);
      EXPECT_EQ(r.error.substr(r.error.size() - 3), "…");
    } else {
      EXPECT_EQ(r.error, c.want);
    }
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
  }
  mock.status = 400;
  mock.body = R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})";
  ai::HttpAiResult g = ai::call_http_ai(request(Kind::GeminiApi));
  EXPECT_EQ(g.error.rfind("HTTP 400 Bad Request: {\"error\":", 0), 0u) << g.error;
  EXPECT_EQ(g.error.find(kGeminiKey), std::string::npos);
}

// A 200 whose reply is no text is no reply: a failure that says so, never an empty success.
TEST_F(HttpProviders, AnAnswerWithoutReplyTextIsAFailure) {
  struct Case {
    Kind kind;
    std::string body;
    std::string error;  // "" for a success
  } cases[] = {
      {Kind::GeminiApi, R"({"candidates":[{"content":{"role":"model"},"finishReason":"SAFETY"}],"usageMetadata":{"promptTokenCount":0}})",
       "the Gemini API answered without any reply text (SAFETY)"},
      {Kind::GeminiApi, R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"}})",
       "the Gemini API answered without any reply text (PROHIBITED_CONTENT)"},
      {Kind::GeminiApi, R"({"candidates":[{"content":{"parts":[{"functionCall":{}}]}}]})",
       "the Gemini API answered without any reply text"},
      {Kind::OpenAiApi, R"({"choices":[{"message":{"content":null,"refusal":"no"},"finish_reason":"content_filter"}]})",
       "the OpenAI-compatible API answered without any reply text (content_filter)"},
      {Kind::OpenAiApi, R"({"choices":[{"message":{"content":[{"type":"text","text":"x"}]}}]})",
       "the OpenAI-compatible API answered without any reply text"},
      {Kind::OpenAiApi, R"({"choices":[]})", "the OpenAI-compatible API answered without any reply text"},
      {Kind::AnthropicApi, R"({"content":[],"stop_reason":"max_tokens"})",
       "the Anthropic API answered without any reply text (max_tokens)"},
      // Text, even empty, is a reply.
      {Kind::OpenAiApi, R"({"choices":[{"message":{"content":""}}]})", ""},
      {Kind::AnthropicApi, R"({"content":[{"type":"text","text":""}]})", ""},
  };
  for (const auto& c : cases) {
    mock.body = c.body;
    ai::HttpAiResult r = ai::call_http_ai(request(c.kind));
    EXPECT_EQ(r.ok, c.error.empty()) << c.body;
    EXPECT_EQ(r.error, c.error) << c.body;
    EXPECT_EQ(r.reply_text, "") << c.body;
  }
}

// A provider or a proxy that echoes the request (its headers, its address) into an error
// or a reply: no configured key comes back in any text, whatever the form it was echoed in.
TEST_F(HttpProviders, EchoedKeysAreMaskedInErrorsAndReplies) {
  ScopedEnv keys({{"GEMINI_API_KEY", kGeminiKey}, {"OPENAI_API_KEY", kOpenaiKey}, {"ANTHROPIC_API_KEY", kAnthropicKey}});
  const std::string all_keys = std::string(kGeminiKey) + " " + kOpenaiKey + " " + kAnthropicKey;
  ProviderMock echo;
  ScopedEnv to_echo({{"TAVRIN_GEMINI_BASE_URL", echo.base()}, {"TAVRIN_ANTHROPIC_BASE_URL", echo.base()}});
  auto echoed = [&](const std::string& path) {
    Seen seen = echo.seen();
    std::string headers;
    for (const auto& [k, v] : seen.headers) headers += k + ": " + v + "; ";
    return "path " + path + " target " + seen.target + " headers " + headers + " also " + all_keys;
  };
  struct Case {
    int status;
    std::string content_type;
    bool json;
  } cases[] = {{401, "application/json", true}, {502, "text/html", false}, {200, "application/json", true}};
  for (Kind kind : {Kind::GeminiApi, Kind::OpenAiApi, Kind::AnthropicApi}) {
    for (const auto& c : cases) {
      echo.status = c.status;
      echo.content_type = c.content_type;
      ai::HttpAiRequest req = request(kind);
      req.base_url = echo.base() + "/v1";
      echo.answer = nullptr;
      if (c.status == 200) {
        echo.answer = [&, kind](const std::string& path) {
          std::string text = echoed(path);
          Json reply = kind == Kind::GeminiApi ? Json{{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}}
                       : kind == Kind::OpenAiApi ? Json{{"choices", {{{"message", {{"content", text}}}}}}}
                                                 : Json{{"content", {{{"type", "text"}, {"text", text}}}}};
          return reply.dump();
        };
      } else {
        // The body is made from the previous request's echo: the same headers and address.
        (void)ai::call_http_ai(req);
        echo.body = c.json ? Json{{"error", echoed("/prev")}}.dump() : "<pre>" + echoed("/prev") + "</pre>";
      }
      ai::HttpAiResult r = ai::call_http_ai(req);
      std::string shown = r.error + "|" + r.reply_text;
      EXPECT_NE(shown.find("headers"), std::string::npos) << "the echo came back: " << shown.substr(0, 200);
      for (const char* key : {kGeminiKey, kOpenaiKey, kAnthropicKey})
        EXPECT_EQ(shown.find(key), std::string::npos) << c.status << " shows " << key << ": " << shown;
      EXPECT_EQ(shown.find("MOCK"), std::string::npos) << "not even a part of a key: " << shown;
      EXPECT_NE(shown.find("\u2022\u2022\u2022\u2022"), std::string::npos) << shown;
    }
  }
}

// A reply past the limit is refused once the limit has come, and no more of it is taken:
// a 300 MB answer neither fills the memory nor takes long.
TEST_F(HttpProviders, AnAnswerOverTheLimitIsRefusedAfterReadingTheLimit) {
  auto peak_kib = [] {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  };
  ProviderMock huge;
  huge.stream_total = size_t(300) << 20;
  ai::HttpAiRequest req = request(Kind::OpenAiApi);
  req.base_url = huge.base() + "/v1";
  const long peak_before = peak_kib();
  ai::HttpAiResult r = ai::call_http_ai(req);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "the OpenAI-compatible API's answer is larger than 16 MB; it was not read further");
  EXPECT_LT(huge.streamed(), size_t(48) << 20) << "the sender was stopped soon after the limit";
  EXPECT_LT(peak_kib() - peak_before, 160L * 1024) << "the peak grew by that many KiB";

  // A length announced over the limit is refused before the body is read.
  mock.body = R"({"choices":[{"message":{"content":")" + std::string((16u << 20) + 1, 'y') + "\"}}]}";
  ai::HttpAiResult announced = ai::call_http_ai(request(Kind::AnthropicApi));
  EXPECT_EQ(announced.error, "the Anthropic API's answer is larger than 16 MB; it was not read further");
  // Under it, a long reply is read whole.
  mock.body = R"({"content":[{"type":"text","text":")" + std::string(1u << 20, 'w') + "\"}]}";
  ai::HttpAiResult fits = ai::call_http_ai(request(Kind::AnthropicApi));
  EXPECT_TRUE(fits.ok) << fits.error;
  EXPECT_EQ(fits.reply_text.size(), 1u << 20);
}

TEST_F(HttpProviders, NoConnectionNamesNeitherAddressNorKey) {
  std::string port = std::to_string(closed_loopback_port());
  std::string nowhere = "http://127.0.0.1:" + port;
  ScopedEnv to_nowhere({{"TAVRIN_GEMINI_BASE_URL", nowhere}, {"TAVRIN_ANTHROPIC_BASE_URL", nowhere}});
  for (Kind kind : {Kind::GeminiApi, Kind::OpenAiApi, Kind::AnthropicApi}) {
    ai::HttpAiRequest req = request(kind);
    req.base_url = nowhere + "/v1";
    ai::HttpAiResult r = ai::call_http_ai(req);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("failed"), std::string::npos) << r.error;
    for (const std::string& secret : {port, std::string("127.0.0.1"), std::string(req.engine.value), std::string("/v1")})
      EXPECT_EQ(r.error.find(secret), std::string::npos) << r.error << " names " << secret;
  }
}

TEST_F(HttpProviders, ScreenshotsOverThreeMebibytesAreLeftOut) {
  const size_t limit = 3u << 20;
  std::string exact(limit, 'a'), over(limit + 1, 'b');
  Json anns = Json::array({Json{{"imagePath", write_file(data / "annotations/over.png", over).string()}},
                           Json{{"imagePath", write_file(data / "annotations/exact.png", exact).string()}},
                           Json{{"imagePath", (data / "annotations/deleted.png").string()}}});
  ai::HttpAiRequest req = request(Kind::OpenAiApi);
  req.screenshots = ai::screenshots_of(anns, data.path());
  mock.body = R"({"choices":[{"message":{"content":"ok"}}]})";
  ASSERT_TRUE(ai::call_http_ai(req).ok);
  Json content = Json::parse(mock.seen().body)["messages"].back()["content"];
  ASSERT_EQ(content.size(), 2u) << "the text and one image";
  // "aaa" is "YWFh" in Base64: the image sent is the file exactly at the limit.
  std::string want = "data:image/png;base64,";
  for (size_t i = 0; i < limit / 3; ++i) want += "YWFh";
  EXPECT_TRUE(content[1]["image_url"]["url"] == want);
}

TEST_F(HttpProviders, AStalledProviderIsGivenUpAtTheLimit) {
  mock.stall_before_headers = true;
  ai::HttpAiRequest req = request(Kind::AnthropicApi);
  req.timeout = std::chrono::milliseconds(400);
  auto start = Clock::now();
  ai::HttpAiResult r = ai::call_http_ai(req);
  auto waited = Clock::now() - start;
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.error, "the request to the Anthropic API failed: the request timed out");
  EXPECT_GE(waited, std::chrono::milliseconds(350));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST_F(HttpProviders, ACancelStopsTheCallWithinAQuarterSecond) {
  for (bool mid_body : {false, true}) {
    ProviderMock slow;
    slow.stall_before_headers = !mid_body;
    slow.stall_mid_body = mid_body;
    ai::HttpAiRequest req = request(Kind::OpenAiApi);
    req.base_url = slow.base() + "/v1";
    state::CancelFlag cancel = state::new_cancel_flag();
    Clock::time_point cancelled_at;
    std::thread stopper([&] {
      while (slow.seen().hits == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancelled_at = Clock::now();
      cancel->store(true);
    });
    ai::HttpAiResult r = ai::call_http_ai(req, cancel);
    auto returned = Clock::now();
    stopper.join();
    EXPECT_TRUE(r.cancelled) << mid_body;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ai::kStoppedText);
    EXPECT_LT(returned - cancelled_at, std::chrono::milliseconds(250)) << (mid_body ? "mid body" : "before headers");
  }
  // A flag set before the call: nothing is sent.
  state::CancelFlag already = state::new_cancel_flag();
  already->store(true);
  int hits = mock.seen().hits;
  EXPECT_TRUE(ai::call_http_ai(request(Kind::GeminiApi), already).cancelled);
  EXPECT_EQ(mock.seen().hits, hits);
}

}  // namespace

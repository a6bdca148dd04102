// The providers' wire formats as pure functions: history, reply and usage extraction,
// addresses, and the request's model and base address from the settings.
#include "ai/http_ai.hpp"
#include "ai/http_ai_wire.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
using Kind = ai::ProviderCred::Kind;

namespace {

// The isError key is left out unless set, so ordinary messages are tested without it.
Json msg(const char* role, std::string text, bool is_error = false) {
  Json m{{"role", role}, {"text", std::move(text)}};
  if (is_error) m["isError"] = true;
  return m;
}

// Flattens each turn to "role:text", so that one vector comparison covers role, text and order.
std::vector<std::string> roles(const std::vector<ai::wire::Turn>& turns) {
  std::vector<std::string> out;
  for (const auto& t : turns) out.push_back(t.role + ":" + t.text);
  return out;
}

// The window of ten is taken first and unusable messages are dropped afterwards. Of m3 to m12, m5
// is blank and m8 has no text, which leaves eight turns; m1 is usable but is not pulled in to fill
// the gap.
TEST(HttpAiHistory, KeepsTheLastTenUsableMessagesTrimmedAndCut) {
  Json twelve = Json::array();
  // Message number i sits at index i - 1, and odd numbers are the user's.
  for (int i = 1; i <= 12; ++i) twelve.push_back(msg(i % 2 ? "user" : "assistant", "m" + std::to_string(i)));
  twelve[4]["text"] = "   ";       // m5, inside the last ten: skipped, not replaced
  twelve[7].erase("text");         // m8
  twelve[1]["text"] = "";          // m2 is outside the last ten anyway
  EXPECT_EQ(roles(ai::wire::history(Kind::OpenAiApi, twelve)),
            (std::vector<std::string>{"user:m3", "assistant:m4", "assistant:m6", "user:m7", "user:m9", "assistant:m10",
                                      "user:m11", "assistant:m12"}));

  // The cases pin differences between providers and odd input. For Gemini the assistant's role
  // becomes "model" and an error message is dropped, while Anthropic keeps it. Roles other than
  // the exact "assistant" count as user, and entries whose text is no string, or that are no
  // objects, are skipped. An isError of "true" as a string does not mark an error.
  struct Case {
    Kind kind;
    Json messages;
    std::vector<std::string> want;
  } cases[] = {
      {Kind::GeminiApi, Json::array({msg("user", "q"), msg("assistant", "⚠ failed", true), msg("assistant", "a")}),
       {"user:q", "model:a"}},
      {Kind::AnthropicApi, Json::array({msg("user", "q"), msg("assistant", "⚠ failed", true)}),
       {"user:q", "assistant:⚠ failed"}},
      {Kind::OpenAiApi, Json::array({msg("Assistant", "capital"), msg("system", "sys"), Json{{"text", "no role"}}}),
       {"user:capital", "user:sys", "user:no role"}},
      {Kind::GeminiApi, Json::array({Json{{"role", "assistant"}, {"text", 5}}, "not an object", msg("user", " \n x \t")}),
       {"user:x"}},
      {Kind::GeminiApi, Json::array({Json{{"role", "user"}, {"text", "e"}, {"isError", "true"}}}), {"user:e"}},
      {Kind::OpenAiApi, Json::object(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(roles(ai::wire::history(c.kind, c.messages)), c.want) << c.messages.dump();

  // Trimming leaves 1499 + 1 + 500 = 2000 characters, and the cut keeps the first 1500, ending in
  // the accented letter. That letter takes two bytes in UTF-8, so a cut at 1500 bytes would split
  // it. Cutting before trimming would also lose two characters to the leading spaces.
  std::string long_text = "  " + std::string(1499, 'x') + "é" + std::string(500, 'y') + "  ";
  auto cut = ai::wire::history(Kind::GeminiApi, Json::array({msg("user", long_text)}));
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].text, std::string(1499, 'x') + "é") << "1500 characters, not bytes";
}

TEST(HttpAiReply, TakesTextAndUsageByProvider) {
  struct Case {
    const char* name;
    Kind kind;
    std::string body;
    std::string text;
    // The model expected in the usage entry. OpenAI and Anthropic replies supply it themselves; a
    // model that is not a string falls back to the requested name, and the Gemini case keeps the
    // requested name despite its modelVersion. Usage with a zero count, or that is not an object,
    // yields none.
    std::optional<std::string> usage_model;  // nothing: no usage
    // Separates an empty answer from a missing one: OpenAI content "" gives true and null gives
    // false, though text is empty in both.
    bool has_text = true;                    // false: the answer holds no reply text at all
    // For Gemini this is the finish reason, or the block reason when there are no candidates. The
    // reason of 81 characters is expected to come back empty.
    std::string stop_reason = "";
  } cases[] = {
      {"gemini parts joined", Kind::GeminiApi,
       R"({"candidates":[{"content":{"role":"model","parts":[{"text":"one"},{"inlineData":{}},{"text":"two"}]}},
           {"content":{"parts":[{"text":"other candidate"}]}}],
           "usageMetadata":{"promptTokenCount":12,"candidatesTokenCount":3,"totalTokenCount":15},"modelVersion":"gemini-x"})",
       "one\ntwo", "requested"},
      {"gemini without candidates", Kind::GeminiApi, R"({"promptFeedback":{"blockReason":"SAFETY"}})", "", std::nullopt,
       false, "SAFETY"},
      {"gemini candidate without parts", Kind::GeminiApi, R"({"candidates":[{"finishReason":"MAX_TOKENS","content":{}}]})", "",
       std::nullopt, false, "MAX_TOKENS"},
      {"gemini zero usage", Kind::GeminiApi, R"({"candidates":[],"usageMetadata":{"promptTokenCount":0}})", "", std::nullopt,
       false},
      {"openai answered model", Kind::OpenAiApi,
       R"({"id":"c1","object":"chat.completion","model":"gpt-4o-2024-08-06","choices":[{"index":0,"message":
           {"role":"assistant","content":"  hi  "},"finish_reason":"stop"}],"usage":{"prompt_tokens":9,"completion_tokens":2}})",
       "  hi  ", "gpt-4o-2024-08-06", true, "stop"},
      {"openai content not text", Kind::OpenAiApi,
       R"({"choices":[{"message":{"content":null},"finish_reason":"content_filter"}],"usage":"n/a"})", "", std::nullopt, false,
       "content_filter"},
      {"openai empty text", Kind::OpenAiApi, R"({"choices":[{"message":{"content":""},"finish_reason":"stop"}]})", "",
       std::nullopt, true, "stop"},
      {"openai model not text", Kind::OpenAiApi, R"({"model":5,"choices":[],"usage":{"prompt_tokens":1}})", "", "requested",
       false},
      {"anthropic blocks", Kind::AnthropicApi,
       R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-sonnet-4-20250514","content":[{"type":"text","text":"a"},
           {"type":"tool_use","id":"t","name":"n","input":{}},{"type":"thinking","text":"b"}],"stop_reason":"end_turn",
           "usage":{"input_tokens":5,"cache_read_input_tokens":5,"output_tokens":1}})",
       "a\nb", "claude-sonnet-4-20250514", true, "end_turn"},
      {"anthropic content not a list", Kind::AnthropicApi, R"({"content":"x"})", "", std::nullopt, false},
      {"anthropic long stop reason", Kind::AnthropicApi, R"({"content":[],"stop_reason":")" + std::string(81, 'r') + R"("})", "",
       std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    auto r = ai::wire::read_reply(c.kind, Json::parse(c.body), "requested");
    EXPECT_EQ(r.text, c.text) << c.name;
    EXPECT_EQ(r.has_text, c.has_text) << c.name;
    EXPECT_EQ(r.stop_reason, c.stop_reason) << c.name;
    // Must hold before *c.usage_model is read below, since dereferencing an empty optional is
    // undefined.
    ASSERT_EQ(r.usage.has_value(), c.usage_model.has_value()) << c.name;
    if (r.usage) {
      EXPECT_EQ(r.usage->model, *c.usage_model) << c.name;
      EXPECT_FALSE(r.usage->cost_usd) << c.name;
    }
  }
}

TEST(HttpAiAddresses, TheTestSeamReplacesOnlySchemeAndAuthority) {
  struct Case {
    std::optional<std::string> seam;
    std::string want;
  } cases[] = {
      {std::nullopt, "https://api.anthropic.com"},
      {"   ", "https://api.anthropic.com"},
      {" http://127.0.0.1:4321 ", "http://127.0.0.1:4321"},
      {"http://127.0.0.1:4321/some/path?x#y", "http://127.0.0.1:4321"},
      {"127.0.0.1:4321", "https://api.anthropic.com"},
  };
  for (const auto& c : cases) {
    // Built inside the loop, so each setting of the variable is scoped to one case.
    ScopedEnv env({{"TAVRIN_ANTHROPIC_BASE_URL", c.seam}});
    EXPECT_EQ(ai::wire::base_address(ai::engine_row(Kind::AnthropicApi).web->base_address, "TAVRIN_ANTHROPIC_BASE_URL"), c.want) << c.seam.value_or("unset");
  }
}

// A value of the wrong type falls back to the default, but a string is passed on untouched, even
// when it is empty or has spaces and trailing slashes.
TEST(HttpAiRequestRecord, ModelAndBaseAddressComeFromTheSettingsAsTheyStand) {
  ai::AiSettings s = ai::default_ai_settings();
  s["geminiModel"] = 5;
  s["openaiModel"] = "";
  s["openaiBaseUrl"] = " http://x.test/v1// ";
  s["anthropicModel"] = "claude-opus-4";
  EXPECT_EQ(ai::make_http_ai_request({Kind::GeminiApi, "k"}, s).model, "gemini-2.5-pro");
  ai::HttpAiRequest o = ai::make_http_ai_request({Kind::OpenAiApi, "k"}, s);
  EXPECT_EQ(o.model, "");
  EXPECT_EQ(o.base_url, " http://x.test/v1// ");
  EXPECT_EQ(ai::make_http_ai_request({Kind::AnthropicApi, "k"}, s).model, "claude-opus-4");
  // Null is not a string, so this takes the default base address, unlike the padded string above.
  s["openaiBaseUrl"] = nullptr;
  EXPECT_EQ(ai::make_http_ai_request({Kind::OpenAiApi, "k"}, s).base_url, "https://api.openai.com/v1");
  EXPECT_EQ(ai::wire::build_request(ai::make_http_ai_request({Kind::OpenAiApi, "k"}, ai::default_ai_settings()), {}).url,
            "https://api.openai.com/v1/chat/completions");
}

// The limit counts annotations, not pictures: the first six yield only a.png and c.png, and the
// seventh is still left out. The c.png path goes through "..", but resolves back into the folder,
// and its "no" is a string, which does not switch the screenshot off as false does.
TEST(HttpAiScreenshots, OnlyTheFirstSixAnnotationsAndOnlyFilesOfTheAnnotationsFolder) {
  TempDir data;
  fs::path dir = data / "annotations";
  auto shot = [&](const std::string& name) { return write_file(dir / name, "png").string(); };
  fs::path outside = write_file(data / "state.json", "{}");
  // The folder must exist before the link is made, as no screenshot has been written into it yet.
  fs::create_directories(dir);
  // Lies in the annotations folder by name but resolves to state.json outside it, so the check has
  // to follow links.
  fs::create_symlink(outside, dir / "link.png");
  Json anns = Json::array({
      Json{{"imagePath", shot("a.png")}},
      Json{{"imagePath", shot("b.png")}, {"includeScreenshot", false}},
      Json{{"imagePath", nullptr}, {"includeScreenshot", true}},
      Json{{"imagePath", outside.string()}},
      Json{{"imagePath", (dir / "link.png").string()}},
      Json{{"imagePath", (dir / ".." / "annotations" / "c.png").string()}, {"includeScreenshot", "no"}},
      Json{{"imagePath", shot("seventh.png")}},
  });
  // The sixth annotation only names this file, so it has to be written before the call.
  shot("c.png");
  auto got = ai::screenshots_of(anns, data.path());
  EXPECT_EQ(got, (std::vector<fs::path>{fs::canonical(dir / "a.png"), fs::canonical(dir / "c.png")}));
}

}  // namespace

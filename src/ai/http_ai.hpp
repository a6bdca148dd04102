// One prompt to one of the three web AI providers, over HTTPS, waiting for the whole answer:
// Gemini (generateContent), an OpenAI-compatible chat-completions service, Anthropic
// (messages).
//
// How a chat turn uses it:
//
//   auto cred = ai::pick_provider(settings);              // a web kind: cred->is_http()
//   ai::HttpAiRequest req = ai::make_http_ai_request(*cred, settings);  // model, base address
//   req.system_prompt = ...;
//   req.user_prompt = ...;
//   req.messages = thread["messages"];                    // ChatMessage objects, oldest first
//   req.screenshots = ai::screenshots_of(annotations, st.data_dir);
//   ai::HttpAiResult r = ai::call_http_ai(req, cancel_flag);  // the job's CancelFlag
//   if (r.ok) { store r.reply_text; record r.usage under cred->usage_meta(settings); }
//   else      { show r.error; r.cancelled says the flag stopped it }
//
// The call blocks its thread, keeps nothing and writes nothing. It ends when the answer is
// read, when req.timeout passes, or within a quarter second of the cancel flag being set.
// Error texts are one line and never hold the request address, or more than a couple of
// thousand characters of an error body. Neither an error nor a reply holds a configured
// key (req.secrets): a provider or a proxy that echoes the request gets them masked.
// An answer over req.max_reply_bytes is refused once that much of it has come.
#pragma once

#include "ai/provider_choice.hpp"
#include "usage/token_usage.hpp"
#include "core/ai_job.hpp"
#include "core/json.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ai {

// The most of an answer that is read: far above any reply (a stored message keeps 24,000
// characters), far below what would strain the program's memory.
inline constexpr std::uintmax_t kMaxReplyBytes = 16u * 1024 * 1024;

struct HttpAiRequest {
  ProviderCred engine;  // GeminiApi, OpenAiApi or AnthropicApi, carrying its key
  std::string model;    // sent as it is, also when empty
  // The base address of a provider whose address is a setting (the OpenAI-compatible
  // service's; trailing "/" removed when sent). The others have fixed addresses.
  std::string base_url;
  std::string system_prompt;
  std::string user_prompt;
  // ChatMessage objects, oldest first ({role, text, isError}); the last ten go along.
  state::Json messages = state::Json::array();
  // PNG files, at most six are read, each at most 3 MiB; see screenshots_of.
  std::vector<std::filesystem::path> screenshots;
  std::chrono::milliseconds timeout{180000};  // the whole exchange
  // Every configured key (configured_provider_keys), masked in whatever comes back.
  std::vector<std::string> secrets;
  std::uintmax_t max_reply_bytes = kMaxReplyBytes;
};

struct HttpAiResult {
  bool ok = false;
  std::string reply_text;  // untrimmed; may be empty on success
  std::optional<usage::TokenUsage> usage;
  std::string error;       // set when !ok
  bool cancelled = false;  // the cancel flag stopped the call
};

// Model and base address from the settings: a text setting as it is, else the default;
// the settings' and the environment's keys as the secrets to mask.
HttpAiRequest make_http_ai_request(const ProviderCred& engine, const AiSettings& settings);

// The screenshots a turn's annotations send: the first six annotations are looked at, one
// whose includeScreenshot is not false and whose imagePath is text gives its path, but only
// when that file lies inside the data folder's annotations folder.
std::vector<std::filesystem::path> screenshots_of(const state::Json& annotations,
                                                  const std::filesystem::path& data_dir);

HttpAiResult call_http_ai(const HttpAiRequest& request, const state::CancelFlag& cancel = nullptr);

// The text given when a call was stopped.
inline constexpr std::string_view kStoppedText = "已手动停止 AI 生成。";

}  // namespace ai

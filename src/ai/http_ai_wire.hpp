// The web providers' wire formats: addresses, headers and bodies of a request, reply text
// and usage of an answer. Pure functions; the transfer is http_ai.cpp's. Each provider's
// functions sit in its own namespace below, and its row of the engine table (engines.cpp)
// points at them.
#pragma once

#include "ai/http_ai.hpp"

#include <string>
#include <utility>
#include <vector>

namespace ai::wire {

inline constexpr size_t kHistoryMessages = 10;
inline constexpr size_t kHistoryChars = 1500;

struct Turn {
  std::string role;  // as the provider names it: "user", "model" or "assistant"
  std::string text;
};
// The last ten messages, blank ones (and for a provider that sends no failed turns, failed
// ones) left out, each trimmed and cut to 1500 characters.
std::vector<Turn> history(ProviderCred::Kind kind, const state::Json& messages);

struct Request {
  std::string url;  // holds no key
  std::vector<std::pair<std::string, std::string>> headers;
  std::string bearer_token;
  std::string body;
};
// `pngs` are the screenshots' bytes, in order; they travel Base64-encoded.
Request build_request(const HttpAiRequest& request, const std::vector<std::string>& pngs);

struct Reply {
  std::string text;
  // False when the answer's reply member is missing or no text (OpenAI's content null or a
  // list, no candidate or part with text, no content block with text): no reply at all.
  bool has_text = false;
  // Why the provider stopped, when it says so briefly (finishReason, blockReason,
  // finish_reason, stop_reason); "" otherwise.
  std::string stop_reason;
  std::optional<usage::TokenUsage> usage;
};
Reply read_reply(ProviderCred::Kind kind, const state::Json& body, const std::string& requested_model);

// A fixed base address, or the scheme and authority of the test seam's variable when it is
// set and not blank (TAVRIN_GEMINI_BASE_URL, TAVRIN_ANTHROPIC_BASE_URL).
std::string base_address(std::string_view fixed, const char* seam_variable);

// What every request body is made of. The images are placeholders that build_request
// replaces by the screenshots' Base64 text.
struct Prompt {
  const std::string& model;
  const std::string& system_prompt;
  const std::string& user_prompt;
  const std::vector<Turn>& history;
  const std::vector<std::string>& images;
};

// Gemini generateContent: the key in its header, not in the address, where logs and
// proxies keep it.
namespace gemini {
void address(Request& out, const std::string& base, const std::string& model, const std::string& key);
state::Json body(const Prompt& prompt);
void reply(const state::Json& answer, Reply& out);
std::optional<usage::TokenUsage> usage(const state::Json& answer, const std::string& requested_model);
}  // namespace gemini

// An OpenAI-compatible chat-completions service, with bearer authorisation.
namespace openai {
void address(Request& out, const std::string& base, const std::string& model, const std::string& key);
state::Json body(const Prompt& prompt);
void reply(const state::Json& answer, Reply& out);
std::optional<usage::TokenUsage> usage(const state::Json& answer, const std::string& requested_model);
}  // namespace openai

// Anthropic messages.
namespace anthropic {
void address(Request& out, const std::string& base, const std::string& model, const std::string& key);
state::Json body(const Prompt& prompt);
void reply(const state::Json& answer, Reply& out);
std::optional<usage::TokenUsage> usage(const state::Json& answer, const std::string& requested_model);
}  // namespace anthropic

}  // namespace ai::wire

#include "ai/http_ai.hpp"

#include "ai/http_ai_wire.hpp"
#include "ai/settings.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform/http.hpp"

namespace ai {
namespace {

using state::Json;
using Kind = ProviderCred::Kind;

constexpr size_t kMaxScreenshots = 6;
constexpr uintmax_t kMaxScreenshotBytes = 3u << 20;
// An error body is kept only this long: a whole HTML page must not land in a conversation.
constexpr size_t kErrorBodyChars = 2000;

std::string text_setting_or(const AiSettings& s, const char* key, std::string_view fallback) {
  const Json* v = state::json_get(s, key);
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

const char* service_name(Kind kind) {
  switch (kind) {
    case Kind::GeminiApi: return "Gemini API";
    case Kind::OpenAiApi: return "OpenAI-compatible API";
    case Kind::AnthropicApi: return "Anthropic API";
    default: return "AI provider";
  }
}

HttpAiResult failed(std::string error) {
  HttpAiResult r;
  r.error = std::move(error);
  return r;
}

// Each screenshot read whole; unreadable or oversized ones left out.
std::vector<std::string> read_images(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  for (size_t i = 0; i < paths.size() && i < kMaxScreenshots; ++i) {
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(paths[i], ec);
    if (ec || size > kMaxScreenshotBytes) continue;
    auto bytes = state::read_file_bytes(paths[i]);
    if (!bytes || bytes->size() > kMaxScreenshotBytes) continue;
    out.push_back(std::move(*bytes));
  }
  return out;
}

}  // namespace

HttpAiRequest make_http_ai_request(const ProviderCred& engine, const AiSettings& settings) {
  HttpAiRequest r;
  r.engine = engine;
  switch (engine.kind) {
    case Kind::GeminiApi: r.model = text_setting_or(settings, "geminiModel", "gemini-2.5-pro"); break;
    case Kind::OpenAiApi: r.model = text_setting_or(settings, "openaiModel", "gpt-4o"); break;
    case Kind::AnthropicApi: r.model = text_setting_or(settings, "anthropicModel", "claude-sonnet-4-20250514"); break;
    default: break;
  }
  r.openai_base_url = text_setting_or(settings, "openaiBaseUrl", kDefaultOpenaiBaseUrl);
  return r;
}

std::vector<std::filesystem::path> screenshots_of(const Json& annotations, const std::filesystem::path& data_dir) {
  std::vector<std::filesystem::path> out;
  if (!annotations.is_array()) return out;
  const std::filesystem::path folder = state::canonical_path(data_dir / "annotations");
  for (size_t i = 0; i < annotations.size() && i < kMaxScreenshots; ++i) {
    const Json& a = annotations[i];
    if (state::json_bool(a, "includeScreenshot") == false) continue;
    auto image = state::json_string(a, "imagePath");
    if (!image || image->empty()) continue;
    // An annotation names its own screenshot; any other file it names stays on the disk.
    std::filesystem::path real = state::canonical_path(*image);
    auto rel = real.lexically_relative(folder);
    if (rel.empty() || *rel.begin() == ".." || rel == ".") continue;
    out.push_back(real);
  }
  return out;
}

HttpAiResult call_http_ai(const HttpAiRequest& req, const state::CancelFlag& cancel) {
  if (!req.engine.is_http()) return failed("this engine is not a web provider");
  wire::Request wire = wire::build_request(req, read_images(req.screenshots));

  platform::HttpRequest http;
  http.method = "POST";
  http.url = std::move(wire.url);
  http.body = std::move(wire.body);
  http.bearer_token = std::move(wire.bearer_token);
  http.headers = std::move(wire.headers);
  http.timeout = req.timeout;
  http.cancel = cancel.get();
  http.address_free_errors = true;
  auto response = platform::http_request(http);
  std::fill(http.url.begin(), http.url.end(), '\0');  // the Gemini key travels in it

  if (cancel && cancel->load()) {
    HttpAiResult r = failed(std::string(kStoppedText));
    r.cancelled = true;
    return r;
  }
  if (!response)
    return failed(std::string("the request to the ") + service_name(req.engine.kind) + " failed: " + response.error());
  auto body = state::parse_json(response->body);
  if (!body) return failed("error decoding the " + std::string(service_name(req.engine.kind)) + "'s answer: it is not JSON");
  if (response->status < 200 || response->status > 299) {
    std::string status = "HTTP " + std::to_string(response->status);
    if (auto phrase = platform::http_reason_phrase(response->status); !phrase.empty()) status += " " + std::string(phrase);
    std::string shown = state::dump_compact(*body);
    if (state::utf8_length(shown) > kErrorBodyChars) shown = state::utf8_prefix(shown, kErrorBodyChars) + "…";
    return failed(status + ": " + shown);
  }
  wire::Reply reply = wire::read_reply(req.engine.kind, *body, req.model);
  HttpAiResult r;
  r.ok = true;
  r.reply_text = std::move(reply.text);
  r.usage = std::move(reply.usage);
  return r;
}

}  // namespace ai

#include "ai/http_ai.hpp"

#include "ai/http_ai_wire.hpp"
#include "ai/key_mask.hpp"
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
// An error body that is not JSON is named by its start only.
constexpr size_t kExcerptChars = 200;

std::string text_setting_or(const AiSettings& s, const char* key, std::string_view fallback) {
  const Json* v = state::json_get(s, key);
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

const char* service_name(Kind kind) {
  const WebProvider* web = engine_row(kind).web;
  return web ? web->service : "AI provider";
}

HttpAiResult failed(std::string error) {
  HttpAiResult r;
  r.error = std::move(error);
  return r;
}

std::string status_text(long status) {
  std::string out = "HTTP " + std::to_string(status);
  if (auto phrase = platform::http_reason_phrase(status); !phrase.empty()) out += " " + std::string(phrase);
  return out;
}

// The start of a body that is no JSON (an HTML page, a proxy's text) on one line: its runs
// of white space and control characters become single blanks.
std::string excerpt_of(const std::string& body) {
  std::string text = state::utf8_lossy(body.substr(0, kExcerptChars * 4));
  std::string out;
  bool blank = false;
  for (char c : text) {
    bool space = static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == 0x7f;
    if (space) {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  if (out.empty()) return "(an empty answer)";
  if (state::utf8_length(out) > kExcerptChars) out = state::utf8_prefix(out, kExcerptChars) + "\u2026";
  return out;
}

std::string possessive(Kind kind) { return std::string(service_name(kind)) + "'s"; }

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
  const EngineRow& row = engine_row(engine.kind);
  r.model = text_setting_or(settings, row.model_setting, row.default_model);
  if (row.web && row.web->base_setting)
    r.base_url = text_setting_or(settings, row.web->base_setting, row.web->base_address);
  r.secrets = configured_provider_keys(settings);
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

namespace {

HttpAiResult call_masked(const HttpAiRequest& req, const state::CancelFlag& cancel, const KeyMask& mask) {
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
  http.max_body_bytes = req.max_reply_bytes;
  auto response = platform::http_request(http);
  // Our copies of the keys go at once (the bearer token, the key headers among the others).
  std::fill(http.bearer_token.begin(), http.bearer_token.end(), '\0');
  for (auto& [name, value] : http.headers) std::fill(value.begin(), value.end(), '\0');

  if (cancel && cancel->load()) {
    HttpAiResult r = failed(std::string(kStoppedText));
    r.cancelled = true;
    return r;
  }
  const Kind kind = req.engine.kind;
  if (!response && response.error() == platform::kBodyOverLimitText)
    return failed("the " + possessive(kind) + " answer is larger than " + std::to_string(req.max_reply_bytes >> 20) +
                  " MB; it was not read further");
  if (!response) return failed(std::string("the request to the ") + service_name(kind) + " failed: " + response.error());
  // Before anything is cut from it: a cut must never leave part of a key behind.
  response->body = mask(std::move(response->body));
  const bool success = response->status >= 200 && response->status <= 299;
  auto body = state::parse_json(response->body);
  if (!body && !success) return failed(status_text(response->status) + ": " + excerpt_of(response->body));
  if (!body) return failed("error decoding the " + possessive(kind) + " answer: it is not JSON");
  if (!success) {
    std::string shown = mask(state::dump_compact(*body));  // a key may have stood escaped in it
    if (state::utf8_length(shown) > kErrorBodyChars) shown = state::utf8_prefix(shown, kErrorBodyChars) + "\u2026";
    return failed(status_text(response->status) + ": " + shown);
  }
  wire::Reply reply = wire::read_reply(kind, *body, req.model);
  // An answer without any reply text is no reply: "replied" with nothing would hide it.
  if (!reply.has_text)
    return failed(std::string("the ") + service_name(kind) + " answered without any reply text" +
                  (reply.stop_reason.empty() ? "" : " (" + reply.stop_reason + ")"));
  HttpAiResult r;
  r.ok = true;
  r.reply_text = mask(std::move(reply.text));
  r.usage = std::move(reply.usage);
  return r;
}

}  // namespace

HttpAiResult call_http_ai(const HttpAiRequest& req, const state::CancelFlag& cancel) {
  std::vector<std::string> keys = req.secrets;
  keys.push_back(req.engine.value);
  const KeyMask mask(keys);
  HttpAiResult r = call_masked(req, cancel, mask);
  r.error = mask(std::move(r.error));
  return r;
}

}  // namespace ai

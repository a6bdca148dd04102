#include "ai/http_ai_wire.hpp"

#include "ai/settings.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"

namespace ai::wire {
namespace {

using state::Json;
using Kind = ProviderCred::Kind;

// The texts of every element of `list` whose `text` is text, joined by line feeds.
std::string joined_texts(const Json* list) {
  std::string out;
  if (!list || !list->is_array()) return out;
  bool first = true;
  for (const Json& el : *list) {
    const Json* t = state::json_get(el, "text");
    if (!t || !t->is_string()) continue;
    if (!first) out += "\n";
    out += t->get_ref<const std::string&>();
    first = false;
  }
  return out;
}

// Images stand in the tree as placeholders and are encoded straight into the written body:
// a Base64 text needs no JSON escaping, and writing megabytes through the JSON writer
// character by character would cost more than the whole transfer.
struct ImageSlots {
  std::string token = "img-" + state::uuid_hex_prefix(16) + "-";
  std::string slot(size_t i) const { return token + std::to_string(i) + "-"; }
};

std::string splice_images(const std::string& body, const ImageSlots& slots, const std::vector<std::string>& images) {
  size_t total = body.size();
  for (const std::string& png : images) total += (png.size() + 2) / 3 * 4;
  std::string out;
  out.reserve(total);
  size_t from = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    std::string slot = slots.slot(i);
    size_t at = body.find(slot, from);
    if (at == std::string::npos) break;
    out.append(body, from, at - from);
    state::base64_encode_append(out, images[i]);
    from = at + slot.size();
  }
  out.append(body, from, std::string::npos);
  return out;
}

std::string answered_model(const Json& body, const std::string& requested) {
  const Json* m = state::json_get(body, "model");
  return m && m->is_string() ? m->get<std::string>() : requested;
}

}  // namespace

std::string base_address(std::string_view fixed, const char* seam_variable) {
  std::string seam = env_nonempty(seam_variable);
  if (seam.empty()) return std::string(fixed);
  size_t scheme = seam.find("://");
  if (scheme == std::string::npos) return std::string(fixed);
  size_t end = seam.find_first_of("/?#", scheme + 3);
  return seam.substr(0, end);
}

std::vector<Turn> history(Kind kind, const Json& messages) {
  std::vector<Turn> out;
  if (!messages.is_array()) return out;
  size_t start = messages.size() > kHistoryMessages ? messages.size() - kHistoryMessages : 0;
  for (size_t i = start; i < messages.size(); ++i) {
    const Json& m = messages[i];
    std::string text = state::trim_unicode(state::json_string_or(m, "text"));
    if (text.empty()) continue;
    if (kind == Kind::GeminiApi && state::json_bool(m, "isError") == true) continue;
    bool assistant = state::json_string(m, "role") == "assistant";
    std::string role = assistant ? (kind == Kind::GeminiApi ? "model" : "assistant") : "user";
    out.push_back({role, state::utf8_prefix(text, kHistoryChars)});
  }
  return out;
}

Request build_request(const HttpAiRequest& req, const std::vector<std::string>& pngs) {
  Request out;
  ImageSlots slots;
  std::vector<std::string> images;
  for (size_t i = 0; i < pngs.size(); ++i) images.push_back(slots.slot(i));
  // The one header of a body; curl's own Accept is left out so nothing else is sent.
  out.headers = {{"Content-Type", "application/json"}, {"Accept", ""}};
  std::vector<Turn> turns = history(req.engine.kind, req.messages);
  Json body;
  switch (req.engine.kind) {
    case Kind::GeminiApi: {
      out.url = base_address(kGeminiBase, "TAVRIN_GEMINI_BASE_URL") + "/v1beta/models/" + req.model +
                ":generateContent?key=" + req.engine.value;
      Json contents = Json::array();
      for (const Turn& t : turns) contents.push_back({{"role", t.role}, {"parts", Json::array({{{"text", t.text}}})}});
      Json parts = Json::array({{{"text", req.user_prompt}}});
      for (const std::string& b64 : images)
        parts.push_back({{"inline_data", {{"mime_type", "image/png"}, {"data", b64}}}});
      contents.push_back({{"role", "user"}, {"parts", std::move(parts)}});
      body = {{"systemInstruction", {{"parts", Json::array({{{"text", req.system_prompt}}})}}},
              {"contents", std::move(contents)},
              {"generationConfig", {{"temperature", 0.2}}}};
      break;
    }
    case Kind::OpenAiApi: {
      std::string base = req.openai_base_url;
      while (!base.empty() && base.back() == '/') base.pop_back();
      out.url = base + "/chat/completions";
      out.bearer_token = req.engine.value;
      Json messages = Json::array({{{"role", "system"}, {"content", req.system_prompt}}});
      for (const Turn& t : turns) messages.push_back({{"role", t.role}, {"content", t.text}});
      Json content = Json::array({{{"type", "text"}, {"text", req.user_prompt}}});
      for (const std::string& b64 : images)
        content.push_back({{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + b64}}}});
      messages.push_back({{"role", "user"}, {"content", std::move(content)}});
      body = {{"model", req.model}, {"messages", std::move(messages)}, {"temperature", 0.2}};
      break;
    }
    case Kind::AnthropicApi: {
      out.url = base_address(kAnthropicBase, "TAVRIN_ANTHROPIC_BASE_URL") + "/v1/messages";
      out.headers.emplace_back("x-api-key", req.engine.value);
      out.headers.emplace_back("anthropic-version", "2023-06-01");
      Json messages = Json::array();
      for (const Turn& t : turns) messages.push_back({{"role", t.role}, {"content", t.text}});
      Json content = Json::array();
      for (const std::string& b64 : images)
        content.push_back(
            {{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", b64}}}});
      content.push_back({{"type", "text"}, {"text", req.user_prompt}});
      messages.push_back({{"role", "user"}, {"content", std::move(content)}});
      body = {{"model", req.model}, {"max_tokens", 8192}, {"system", req.system_prompt}, {"messages", std::move(messages)}};
      break;
    }
    default:
      break;
  }
  out.body = splice_images(state::dump_compact(body), slots, pngs);
  return out;
}

Reply read_reply(Kind kind, const Json& body, const std::string& requested_model) {
  Reply out;
  switch (kind) {
    case Kind::GeminiApi: {
      if (const Json* c = state::json_get(body, "candidates"); c && c->is_array() && !c->empty()) {
        const Json* content = state::json_get((*c)[0], "content");
        if (content) out.text = joined_texts(state::json_get(*content, "parts"));
      }
      if (const Json* u = state::json_get(body, "usageMetadata"); u && u->is_object())
        out.usage = cli_providers::parse_gemini_usage_obj(*u, requested_model);
      break;
    }
    case Kind::OpenAiApi: {
      if (const Json* c = state::json_get(body, "choices"); c && c->is_array() && !c->empty()) {
        const Json* message = state::json_get((*c)[0], "message");
        if (message) out.text = state::json_string_or(*message, "content");
      }
      if (const Json* u = state::json_get(body, "usage"); u && u->is_object())
        out.usage = cli_providers::parse_openai_usage_obj(*u, answered_model(body, requested_model));
      break;
    }
    case Kind::AnthropicApi: {
      out.text = joined_texts(state::json_get(body, "content"));
      if (const Json* u = state::json_get(body, "usage"); u && u->is_object())
        out.usage = cli_providers::parse_anthropic_usage_obj(*u, answered_model(body, requested_model), std::nullopt);
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace ai::wire

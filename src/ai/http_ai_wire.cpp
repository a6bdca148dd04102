/*
 * Turns one prompt into a web provider's HTTP request, and the provider's JSON answer into reply
 * text, stop reason and token usage. Both directions go through the engine's row: build_request
 * calls the row's address and body functions, read_reply its reply and usage functions, which are
 * the ones in the provider namespaces below. Screenshots enter the JSON tree as placeholders and
 * are spliced in after it is written, so a body function must place them in the order given.
 */
#include "ai/http_ai_wire.hpp"

#include "ai/engines.hpp"
#include "ai/settings.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"

namespace ai::wire {
namespace {

using state::Json;
using Kind = ProviderCred::Kind;

// The texts of every element of `list` whose `text` is text, joined by line feeds; nothing
// when no element has one.
std::optional<std::string> joined_texts(const Json* list) {
  // A null list is accepted, so callers can pass a json_get result for a missing member unchecked.
  if (!list || !list->is_array()) return std::nullopt;
  std::optional<std::string> out;
  for (const Json& el : *list) {
    const Json* t = state::json_get(el, "text");
    if (!t || !t->is_string()) continue;
    // An engaged `out` means a text was already found, even an empty one: the texts "" and "a"
    // give "\na", and a lone "" gives an empty reply rather than none.
    if (out) *out += "\n";
    else out.emplace();
    *out += t->get_ref<const std::string&>();
  }
  return out;
}

// A short text member, as a reason worth naming beside "no reply text".
std::string short_text(const Json* object, std::string_view key) {
  if (!object) return "";
  auto v = state::json_string(*object, key);
  // A text over 80 bytes is dropped whole, not cut.
  if (!v || v->size() > 80) return "";
  return state::trim_unicode(*v);
}

// An empty text still sets has_text; only a missing one makes the caller report that no reply
// came.
void take_text(Reply& out, std::optional<std::string> text) {
  out.has_text = text.has_value();
  if (text) out.text = std::move(*text);
}

// Images stand in the tree as placeholders and are encoded straight into the written body:
// a Base64 text needs no JSON escaping, and writing megabytes through the JSON writer
// character by character would cost more than the whole transfer.
struct ImageSlots {
  // Made anew for each request, so that prompt text is not mistaken for a placeholder. It must
  // hold only characters the JSON writer leaves unescaped, or splice_images would not find it.
  std::string token = "img-" + state::uuid_hex_prefix(16) + "-";
  // The closing "-" keeps slot 1 from matching the start of slot 10.
  std::string slot(size_t i) const { return token + std::to_string(i) + "-"; }
};

std::string splice_images(const std::string& body, const ImageSlots& slots, const std::vector<std::string>& images) {
  size_t total = body.size();
  // Base64 takes 4 characters for every 3 bytes begun: a 4-byte image gives (4 + 2) / 3 * 4 = 8.
  // Reserving the sum avoids regrowing a body of megabytes.
  for (const std::string& png : images) total += (png.size() + 2) / 3 * 4;
  std::string out;
  out.reserve(total);
  size_t from = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    std::string slot = slots.slot(i);
    size_t at = body.find(slot, from);
    // The search only moves forward, so slots must stand in image order. At the first one not
    // found the rest of the body is copied unchanged.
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
  // The search starts behind "://", whose slashes would otherwise end the authority at once. With
  // no path, `end` is npos and the whole value is kept.
  size_t end = seam.find_first_of("/?#", scheme + 3);
  return seam.substr(0, end);
}

std::vector<Turn> history(Kind kind, const Json& messages) {
  std::vector<Turn> out;
  const WebProvider* web = engine_row(kind).web;
  if (!web || !messages.is_array()) return out;
  // The window is taken before blank and failed turns are dropped, so those are not made up for by
  // older ones: of 12 messages, indexes 2 to 11 are looked at. The test also keeps the unsigned
  // subtraction from wrapping.
  size_t start = messages.size() > kHistoryMessages ? messages.size() - kHistoryMessages : 0;
  for (size_t i = start; i < messages.size(); ++i) {
    const Json& m = messages[i];
    std::string text = state::trim_unicode(state::json_string_or(m, "text"));
    if (text.empty()) continue;
    if (!web->sends_failed_turns && state::json_bool(m, "isError") == true) continue;
    bool assistant = state::json_string(m, "role") == "assistant";
    // Any role but "assistant", a missing one included, is sent as "user".
    out.push_back({assistant ? web->assistant_role : "user", state::utf8_prefix(text, kHistoryChars)});
  }
  return out;
}

Request build_request(const HttpAiRequest& req, const std::vector<std::string>& pngs) {
  Request out;
  const WebProvider* web = engine_row(req.engine.kind).web;
  if (!web) return out;
  ImageSlots slots;
  std::vector<std::string> images;
  for (size_t i = 0; i < pngs.size(); ++i) images.push_back(slots.slot(i));
  // The one header of a body; curl's own Accept is left out so nothing else is sent.
  out.headers = {{"Content-Type", "application/json"}, {"Accept", ""}};
  std::string base;
  if (web->base_setting) {
    base = req.base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
  } else {
    base = base_address(web->base_address, web->base_seam);
  }
  // Must come after the assignment to out.headers, which would wipe out the key header that some
  // providers append here.
  web->address(out, base, req.model, req.engine.value);
  // Prompt holds only references, so `turns` and `images` must live until the body is built.
  std::vector<Turn> turns = history(req.engine.kind, req.messages);
  Json body = web->body(Prompt{req.model, req.system_prompt, req.user_prompt, turns, images});
  out.body = splice_images(state::dump_compact(body), slots, pngs);
  return out;
}

// Text and usage are read independently. A kind without a web row gives an empty Reply, whose
// has_text is false.
Reply read_reply(Kind kind, const Json& body, const std::string& requested_model) {
  Reply out;
  const WebProvider* web = engine_row(kind).web;
  if (!web) return out;
  web->reply(body, out);
  out.usage = web->usage(body, requested_model);
  return out;
}

namespace gemini {

// The model is part of the path here, so the body does not name it.
void address(Request& out, const std::string& base, const std::string& model, const std::string& key) {
  out.url = base + "/v1beta/models/" + model + ":generateContent";
  out.headers.emplace_back("x-goog-api-key", key);
}

Json body(const Prompt& p) {
  Json contents = Json::array();
  for (const Turn& t : p.history) contents.push_back({{"role", t.role}, {"parts", Json::array({{{"text", t.text}}})}});
  Json parts = Json::array({{{"text", p.user_prompt}}});
  // `b64` is still a placeholder at this point; the image data comes in with splice_images.
  for (const std::string& b64 : p.images) parts.push_back({{"inline_data", {{"mime_type", "image/png"}, {"data", b64}}}});
  contents.push_back({{"role", "user"}, {"parts", std::move(parts)}});
  return {{"systemInstruction", {{"parts", Json::array({{{"text", p.system_prompt}}})}}},
          {"contents", std::move(contents)},
          {"generationConfig", {{"temperature", 0.2}}}};
}

void reply(const Json& answer, Reply& out) {
  // Only the first candidate is read. A blocked prompt may bring none: has_text then stays false
  // and blockReason, preferred over finishReason, tells why.
  const Json* first = nullptr;
  if (const Json* c = state::json_get(answer, "candidates"); c && c->is_array() && !c->empty()) first = &(*c)[0];
  if (const Json* content = first ? state::json_get(*first, "content") : nullptr)
    take_text(out, joined_texts(state::json_get(*content, "parts")));
  out.stop_reason = short_text(state::json_get(answer, "promptFeedback"), "blockReason");
  if (out.stop_reason.empty()) out.stop_reason = short_text(first, "finishReason");
}

// Counted under the requested model, whatever build the answer names.
std::optional<usage::TokenUsage> usage(const Json& answer, const std::string& requested_model) {
  const Json* u = state::json_get(answer, "usageMetadata");
  if (!u || !u->is_object()) return std::nullopt;
  return usage::parse_gemini_usage_obj(*u, requested_model);
}

}  // namespace gemini

namespace openai {

// The model is unused because it travels in the body; the parameter keeps the signature the engine
// row's pointer needs.
void address(Request& out, const std::string& base, const std::string&, const std::string& key) {
  out.url = base + "/chat/completions";
  out.bearer_token = key;
}

Json body(const Prompt& p) {
  // The system prompt is the first message here, not a member of its own as with the other two
  // providers.
  Json messages = Json::array({{{"role", "system"}, {"content", p.system_prompt}}});
  for (const Turn& t : p.history) messages.push_back({{"role", t.role}, {"content", t.text}});
  Json content = Json::array({{{"type", "text"}, {"text", p.user_prompt}}});
  // The slot stands inside a longer string, behind the data URL's prefix; splicing replaces just
  // the slot.
  for (const std::string& b64 : p.images)
    content.push_back({{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + b64}}}});
  messages.push_back({{"role", "user"}, {"content", std::move(content)}});
  return {{"model", p.model}, {"messages", std::move(messages)}, {"temperature", 0.2}};
}

void reply(const Json& answer, Reply& out) {
  const Json* c = state::json_get(answer, "choices");
  if (!c || !c->is_array() || c->empty()) return;
  if (const Json* message = state::json_get((*c)[0], "message")) {
    auto text = state::json_string(*message, "content");
    take_text(out, text ? std::optional<std::string>(*text) : std::nullopt);
  }
  // Read even when the message holds no text, so that the failure can name the reason.
  out.stop_reason = short_text(&(*c)[0], "finish_reason");
}

std::optional<usage::TokenUsage> usage(const Json& answer, const std::string& requested_model) {
  const Json* u = state::json_get(answer, "usage");
  if (!u || !u->is_object()) return std::nullopt;
  // Counted under the model the answer names, or the requested one when it names none.
  return usage::parse_openai_usage_obj(*u, answered_model(answer, requested_model));
}

}  // namespace openai

namespace anthropic {

void address(Request& out, const std::string& base, const std::string&, const std::string& key) {
  out.url = base + "/v1/messages";
  out.headers.emplace_back("x-api-key", key);
  out.headers.emplace_back("anthropic-version", "2023-06-01");
}

Json body(const Prompt& p) {
  Json messages = Json::array();
  for (const Turn& t : p.history) messages.push_back({{"role", t.role}, {"content", t.text}});
  Json content = Json::array();
  for (const std::string& b64 : p.images)
    content.push_back({{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", b64}}}});
  content.push_back({{"type", "text"}, {"text", p.user_prompt}});
  messages.push_back({{"role", "user"}, {"content", std::move(content)}});
  // The Messages API requires max_tokens; a reply reaching 8192 tokens is ended there with the
  // stop reason "max_tokens".
  return {{"model", p.model}, {"max_tokens", 8192}, {"system", p.system_prompt}, {"messages", std::move(messages)}};
}

void reply(const Json& answer, Reply& out) {
  // Blocks without a text member are skipped, so text blocks around them are still joined.
  take_text(out, joined_texts(state::json_get(answer, "content")));
  out.stop_reason = short_text(&answer, "stop_reason");
}

std::optional<usage::TokenUsage> usage(const Json& answer, const std::string& requested_model) {
  const Json* u = state::json_get(answer, "usage");
  if (!u || !u->is_object()) return std::nullopt;
  return usage::parse_anthropic_usage_obj(*u, answered_model(answer, requested_model), std::nullopt);
}

}  // namespace anthropic

}  // namespace ai::wire

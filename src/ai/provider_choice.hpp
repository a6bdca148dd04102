// Which engine answers an AI request: one of the four agent command lines, the user's
// command template, or one of the three web providers with its key.
#pragma once

#include "ai/engines.hpp"
#include "ai/settings.hpp"
#include "core/result.hpp"

#include <string>

namespace ai {

struct UsageMeta {
  std::string provider_id;     // "claude_cli"
  std::string provider_label;  // "Claude CLI"
  std::string model;           // never empty
};

struct ProviderCred {
  using Kind = EngineKind;
  Kind kind = Kind::Agy;
  // The executable's path (agents), the command template (custom) or the key (web
  // providers). Never printed: a key must not reach a message, a document or a log.
  std::string value;

  // "agy", "claude_cli", ..., "gemini", "openai", "anthropic".
  std::string provider() const;
  // One of the web providers, which call_http_ai serves.
  bool is_http() const;
  // "claude-cli · sonnet"; the web providers without a model.
  std::string display_label(const AiSettings& settings) const;
  // The usage statistics bucket of a request on this engine.
  UsageMeta usage_meta(const AiSettings& settings) const;
};

// The requested engine, or for "auto" (and anything unknown) the first available one;
// otherwise the fixed text that says what to set up. A named engine never falls back.
state::Result<ProviderCred> pick_provider(const AiSettings& settings);

}  // namespace ai

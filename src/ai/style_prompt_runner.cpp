#include "ai/style_prompt_runner.hpp"

#include "ai/http_ai.hpp"
#include "ai/provider_choice.hpp"
#include "ai/settings.hpp"
#include "ai/usage_stats.hpp"
#include "core/text.hpp"

namespace ai {

using R = state::Result<styles::StyleRunReply>;

namespace {

R run_on_web_provider(const ProviderCred& engine, const AiSettings& settings, const std::string& label,
                      const std::string& user_prompt, const std::string& system_prompt,
                      const styles::StyleProgress& progress) {
  if (progress) progress("Synthesizing Markdown style guide via " + label + "...", "");
  HttpAiRequest request = make_http_ai_request(engine, settings);
  request.system_prompt = system_prompt;
  request.user_prompt = user_prompt;
  HttpAiResult result = call_http_ai(request);
  if (!result.ok) return R::fail(result.error);
  auto count = [bucket = engine.usage_meta(settings), usage = std::move(result.usage)](state::AppState& st, bool ok) {
    record_ai_usage(st, bucket.provider_id, bucket.provider_label, bucket.model, usage, ok);
  };
  return R::ok({state::trim_unicode(result.reply_text), label, std::move(count)});
}

// The agent command lines and the command template run through the agents' runners,
// which this build does not have yet.
R run_on_agent(const ProviderCred& engine, const std::string& label) {
  return R::fail("The writing-style assistant cannot run on " + label +
                 " in this build yet; choose a web provider (Gemini, OpenAI-compatible or Anthropic) in AI Settings.");
}

}  // namespace

R run_style_synthesis_prompt(const std::filesystem::path& data_dir, const std::string& user_prompt,
                             const std::string& system_prompt, const std::filesystem::path& work_dir,
                             const state::CancelFlag& cancel, const styles::StyleProgress& progress) {
  const AiSettings settings = load_ai_config(data_dir);
  auto engine = pick_provider(settings);
  if (!engine) return R::fail(engine.error());
  const std::string label = engine->display_label(settings);
  if (engine->is_http()) return run_on_web_provider(*engine, settings, label, user_prompt, system_prompt, progress);
  return run_on_agent(*engine, label);
}

}  // namespace ai

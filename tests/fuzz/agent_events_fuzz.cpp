// The agents' output readers on arbitrary output: Claude Code's and Codex's JSON event
// streams, agy's, and the plain-text agents' (Gemini CLI, custom commands) escape-code
// cleaning. The same output goes to every reader, line by line as the runner hands it over.
// Everything they keep reaches the page as JSON or a command line as an argument, so it must
// be valid UTF-8, ids must be safe ids, and usage counts must add up.
#include "cli_providers/agy_run.hpp"
#include "cli_providers/ansi.hpp"
#include "cli_providers/claude_cli.hpp"
#include "cli_providers/codex_cli.hpp"
#include "core/text.hpp"
#include "fuzz_files.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace cp = cli_providers;

namespace {

void check_text(std::string_view text) { (void)state::Json(std::string(text)).dump(); }

// As the process runner does: lines end at "\n" with one "\r" before it dropped, the
// unterminated rest is a last line; the agent runner replaces the bad bytes of a line that
// is not valid UTF-8 with U+FFFD.
std::vector<std::string> runner_lines(std::string_view out) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string_view::npos; start = nl + 1) {
    std::string_view line = out.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(state::utf8_lossy(line));
  }
  if (start < out.size()) lines.push_back(state::utf8_lossy(out.substr(start)));
  return lines;
}

void check_usage(const std::optional<usage::TokenUsage>& usage) {
  if (!usage) return;
  CHECK(usage->input_tokens >= usage->cache_read_tokens);  // cached input is part of the input
  auto pct = usage->cache_hit_pct();
  if (pct) CHECK(*pct >= 0 && *pct <= 100);
  (void)usage->to_value().dump();
}

void check_id(const std::optional<std::string>& id) {
  if (id) CHECK(cp::is_safe_session_id(*id));
}

const cp::ProgressCallback kProgress = [](const std::string& stage, const std::string& partial) {
  check_text(stage);
  check_text(partial);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> lines = runner_lines(std::string_view(reinterpret_cast<const char*>(data), size));

  cp::ClaudeEventState claude;
  claude.model = "claude-sonnet-4-5";
  cp::CodexEventState codex;
  codex.model = "gpt-5-codex";
  cli_providers::AgyEventState agy;
  cli_providers::AgyJobReport report{[](const std::string& stage) { check_text(stage); },
                          [](const std::string& text) { check_text(text); }};
  std::string plain;  // what the plain-text runner joins
  for (std::string_view line : lines) {
    cp::read_claude_event_line(claude, line, kProgress);
    cp::read_codex_event_line(codex, line, kProgress);
    cli_providers::read_agy_event_line(agy, line, report);
    std::string cleaned = cp::strip_ansi_codes(line);
    CHECK(cleaned.size() <= line.size() && cleaned.find('\r') == std::string::npos);
    check_text(cleaned);
    plain += cleaned + "\n";
  }
  cli_providers::finish_agy_events(agy);

  check_id(claude.session_id);
  check_usage(claude.usage);
  std::string reply = cp::claude_reply(claude);
  check_text(reply);
  check_text(claude.error);
  (void)cp::claude_needs_sign_in(reply, claude.error, plain);

  check_id(codex.thread_id);
  check_usage(codex.usage);
  check_text(codex.reply);
  check_text(codex.error);
  (void)cp::codex_model_was_rejected(codex.error);

  if (!agy.out.conversation_id.empty()) CHECK(cp::is_safe_session_id(agy.out.conversation_id));
  check_usage(agy.out.usage);
  check_text(agy.out.reply);
  if (!agy.out.error_line.empty()) CHECK(state::iequals_ascii(agy.out.error_line.substr(0, 6), "error:"));
  agy.out.stderr_text = plain;
  check_text(cli_providers::combine_agy_error_detail(agy.out));

  std::string detail = cp::exit_failure_detail(plain, "fallback");
  CHECK(!detail.empty());
  check_text(detail);
  return 0;
}

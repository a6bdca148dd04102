// The usage and quota readers on arbitrary documents. The first byte picks the reader:
//   0  a usage report (the three token-usage shapes, agy's events, the HTTP providers' answers),
//      also taken as a conversation's messages that go along with a request
//   1  the output of `agy usage --json` (either form)
//   2  a Claude plan-usage-history.json
//   3  a Codex session log
//   4  ai_usage_stats.json, then one call recorded into it
// Every answer must be JSON the page can receive; percentages stay in 0..100, a group's
// minimum is its buckets' minimum, cached input is part of the input, and recording a call
// leaves a document that loads and counts it.
#include "cli_providers/agy_run.hpp"
#include "ai/http_ai_wire.hpp"
#include "ai/usage_stats.hpp"
#include "cli_providers/quota_sources.hpp"
#include "usage/token_usage.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform/dialogs.hpp"
#include "fuzz_files.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
namespace cp = cli_providers;
using state::Json;

namespace {

using fuzz_support::write_file;

fs::path g_base;
std::shared_ptr<state::AppState> g_state;
constexpr int64_t kNowS = 1'767'000'000;  // a fixed "now": answers must not depend on the clock

void check_usage(const std::optional<usage::TokenUsage>& usage) {
  if (!usage) return;
  CHECK(usage->input_tokens >= usage->cache_read_tokens);
  CHECK(usage->input_tokens || usage->cache_read_tokens || usage->cache_write_tokens || usage->output_tokens);
  if (auto pct = usage->cache_hit_pct()) CHECK(*pct >= 0 && *pct <= 100);
  CHECK(usage->model == state::trim_unicode(usage->model));
  (void)usage->to_value().dump();
}

bool is_pct(const Json& v) { return v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= 100; }

// A quota group as the quota view reads it.
void check_group(const Json& group) {
  (void)group.dump();
  const Json& buckets = group.at("buckets");
  CHECK(buckets.is_array());
  int64_t min = 100;
  for (const Json& b : buckets) {
    CHECK(is_pct(b.at("remainingPct")));
    min = std::min(min, b["remainingPct"].get<int64_t>());
  }
  const Json& stated = group.at("minRemainingPct");
  CHECK(stated.is_null() ? buckets.empty() : stated.get<int64_t>() == min);
}

void usage_report(std::string_view bytes) {
  auto doc = state::parse_json(bytes);  // every caller parses the report first
  if (!doc) return;
  if (doc->is_object()) {
    check_usage(usage::parse_gemini_usage_obj(*doc, " gemini-2.5-pro "));
    check_usage(usage::parse_openai_usage_obj(*doc, "gpt-5"));
    check_usage(usage::parse_anthropic_usage_obj(*doc, "claude", 0.5));
    check_usage(cli_providers::try_extract_agy_usage(*doc));
  }
  using Kind = ai::ProviderCred::Kind;
  for (Kind kind : {Kind::GeminiApi, Kind::OpenAiApi, Kind::AnthropicApi}) {
    ai::wire::Reply reply = ai::wire::read_reply(kind, *doc, "requested-model");
    (void)Json(reply.text).dump();
    check_usage(reply.usage);
    // The same document as a conversation's stored messages, sent along with a prompt.
    std::vector<ai::wire::Turn> turns = ai::wire::history(kind, *doc);
    CHECK(turns.size() <= ai::wire::kHistoryMessages);
    for (const ai::wire::Turn& t : turns) {
      CHECK(!state::is_blank(t.text) && state::utf8_length(t.text) <= ai::wire::kHistoryChars);
      CHECK(t.role == "user" || t.role == (kind == Kind::GeminiApi ? "model" : "assistant"));
    }
    ai::HttpAiRequest request;
    request.engine.kind = kind;
    request.engine.value = "fuzz-key";
    request.model = "m";
    request.user_prompt = "Question?";
    request.messages = *doc;
    CHECK(state::parse_json(ai::wire::build_request(request, {"png"}).body).has_value());
  }
}

void agy_usage(std::string_view bytes) {
  Json groups = cp::parse_agy_usage_json(state::utf8_lossy(bytes));  // as the quota query hands it over
  CHECK(groups.is_array());
  for (const Json& g : groups) {
    CHECK(!g.at("buckets").empty());
    check_group(g);
  }
}

void claude_plan_usage(std::string_view bytes) {
  fs::path file = g_base / "plan-usage-history.json";
  write_file(file, bytes);
  if (auto group = cp::parse_claude_plan_usage_file(file, kNowS * 1000)) check_group(*group);
}

void codex_session_log(std::string_view bytes) {
  write_file(g_base / "sessions" / "rollout.jsonl", bytes);
  if (auto group = cp::parse_codex_rate_limits_from_dir(g_base / "sessions", kNowS)) check_group(*group);
}

std::optional<uint64_t> stored_count(const Json& doc, const std::string& bucket, const char* key) {
  const Json* row = state::json_get(doc.at("byBucket"), bucket);
  const Json* v = row ? state::json_get(*row, key) : nullptr;
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

void usage_stats(std::string_view bytes) {
  write_file(g_state->data_dir / "ai_usage_stats.json", bytes);
  Json answer = ai::handle_get_ai_usage_stats(*g_state);
  (void)answer.dump();
  const Json& sc = answer.at("structuredContent");
  CHECK(sc.at("recent").size() <= 20);
  if (auto pct = sc.at("totals").at("cacheHitPct"); !pct.is_null()) CHECK(pct >= 0 && pct <= 100);

  const std::string bucket = "gemini::gemini-2.5-pro";
  Json before = ai::load_usage_stats_doc(g_state->data_dir);
  const Json* row = state::json_get(before.at("byBucket"), bucket);
  bool counted = !row || row->is_object();  // a row that is not an object is left alone
  uint64_t calls = stored_count(before, bucket, "calls").value_or(0);
  usage::TokenUsage usage;
  usage.model = "gemini-2.5-pro";
  usage.input_tokens = 10;
  usage.output_tokens = 2;
  ai::record_ai_usage(*g_state, "gemini", "Gemini", "gemini-2.5-pro", usage, true);

  auto written = state::load_json_value(g_state->data_dir / "ai_usage_stats.json");
  CHECK(written && written->is_object());
  Json after = ai::load_usage_stats_doc(g_state->data_dir);
  CHECK(after.at("recent").size() <= 100);
  if (counted) CHECK(stored_count(after, bucket, "calls") == usage::saturating_add(calls, 1));
  (void)ai::handle_get_ai_usage_stats(*g_state).dump();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_base = fuzz_support::scratch_folder("usage");
  fs::create_directories(g_base / "sessions");
  g_state = state::AppState::create(g_base / "data", std::nullopt, platform::no_dialogs());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: usage_report(rest); break;
    case 1: agy_usage(rest); break;
    case 2: claude_plan_usage(rest); break;
    case 3: codex_session_log(rest); break;
    default: usage_stats(rest); break;
  }
  return 0;
}

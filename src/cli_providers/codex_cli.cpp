/*
 * Runs the Codex command line and turns its JSON events into a reply, a thread id and usage.
 * read_codex_event_line folds each line into a CodexEventState, passing items on to read_item,
 * which replaces the reply as it grows. Codex also writes its last message to a file in the work
 * folder; exec_codex_cli_once clears that file before the run and prefers its text to the streamed
 * reply afterwards. exec_codex_cli_with_session wraps this with the choice of model and a single
 * retry under another model when the first is rejected.
 */
#include "cli_providers/codex_cli.hpp"

#include "cli_providers/codex_models.hpp"
#include "cli_providers/command.hpp"
#include "usage/event_fields.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cli_providers {
namespace {

using state::Json;

constexpr size_t kMaxImages = 6;

// How many leading bytes two texts share, sixteen or eight at a time: a reply that is
// replaced as it grows is mostly the last one, which a receiver keeping it need not copy
// again.
size_t common_prefix(std::string_view a, std::string_view b) {
  // The result is a byte count and may end inside a multi-byte character. Since i never passes n,
  // the unsigned n - i below cannot wrap.
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
#if defined(__SSE2__)
  for (; n - i >= 16; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i));
    // The mask has one bit for each equal byte; inverted and cut to 16 bits, its lowest set bit is
    // the first difference. If bytes 0 to 4 match and byte 5 does not, that is bit 5 and the
    // answer is i + 5.
    unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xffffu;
    if (differ) return i + static_cast<size_t>(std::countr_zero(differ));
  }
#endif
  for (; n - i >= 8; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    // Relies on little-endian order, where the first byte in memory holds the lowest bits. A first
    // difference in byte 2 puts the lowest set bit at 16 to 23, and shifting right by 3 gives 2.
    if (x != y) return i + (std::countr_zero(x ^ y) >> 3);
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

void read_item(CodexEventState& st, const usage::EventFields& item, const ProgressCallback& progress) {
  // text_view may answer with a view into this string, so it has to live as long as `type` is
  // used.
  std::string scratch;
  std::optional<std::string_view> type = item.text_view("type", scratch);
  if (!type || type->empty()) return;
  if (*type == "agent_message" || *type == "message") {
    // st.decoded is the scratch space here, kept in the state so that its memory is reused from
    // one message to the next.
    std::optional<std::string_view> text = item.text_view("text", st.decoded);
    if (!text || state::is_blank(*text)) return;
    // Must be measured before st.reply is replaced below.
    const size_t kept = common_prefix(st.reply, *text);  // st.reply is what was last reported
    // Equal pointers mean the text was decoded into st.decoded, and a swap avoids copying it.
    // `text` must not be read after this, as the buffer it views has changed hands.
    if (text->data() == st.decoded.data())
      st.reply.swap(st.decoded);  // decoded already: the last reply's room is the next one's
    else
      st.reply.assign(*text);  // into the room the last reply had
    progress(kStreamingStage, st.reply, kept);
  } else if (*type == "reasoning") {
    // Like the other activity stages, it passes the reply with its full length as the unchanged
    // part, so the shown text stays.
    progress("Codex thinking...", st.reply, st.reply.size());
  } else if (*type == "command_execution") {
    progress("Codex running command...", st.reply, st.reply.size());
  } else if (*type == "file_change") {
    progress("Codex editing files...", st.reply, st.reply.size());
  } else if (*type == "error") {
    std::optional<std::string> message = item.text("message");
    // An error item fills st.error only while it is empty; turn.failed and top-level error events
    // overwrite it.
    if (st.error.empty() && message) st.error = state::trim_unicode(*message);
    if (st.reply.empty()) progress("Codex working...", "");
  } else {
    std::string stage = "Codex: ";
    stage += *type;
    // Starts at 7, the length of "Codex: ", so the type alone is changed: "web_search" gives
    // "Codex: web search...".
    for (size_t i = 7; i < stage.size(); ++i)
      if (stage[i] == '_') stage[i] = ' ';
    stage += "...";
    progress(stage, st.reply, st.reply.size());
  }
}

}  // namespace

std::optional<std::string> codex_resume_id(const CodexRunParams& params) {
  if (!params.resume_id) return std::nullopt;
  return safe_session_id(*params.resume_id);
}

std::vector<std::string> codex_cli_args(const CodexRunParams& params) {
  std::optional<std::string> resume = codex_resume_id(params);
  std::vector<std::string> args{"exec"};
  if (resume) args.push_back("resume");
  args.push_back("--json");
  args.push_back("--skip-git-repo-check");
  // A resumed run is given neither the approval policy and sandbox here nor the extra folders
  // below.
  if (!resume)
    args.insert(args.end(), {"-c", "approval_policy=\"never\"", "-s", params.read_only ? "read-only" : "danger-full-access"});
  args.push_back("-o");
  // exec_codex_cli_once reads the last message from this same path; the two must stay equal.
  args.push_back(state::path_key(params.work_dir / std::string(kCodexLastMessageFile)));
  std::string model = state::trim_unicode(params.model);
  if (!model.empty()) args.insert(args.end(), {"-m", model});
  if (!resume)
    for (const std::string& dir : params.add_dirs)
      if (!state::is_blank(dir)) args.push_back("--add-dir=" + dir);
  // The limit counts list entries, not files found: a missing file among the first six uses up a
  // place. The error code overload makes a failed lookup skip the image instead of throwing.
  for (size_t i = 0; i < params.images.size() && i < kMaxImages; ++i) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(params.images[i], ec)) args.push_back("--image=" + state::path_key(params.images[i]));
  }
  // The positional arguments come last, the id before "-", which stands for the prompt on standard
  // input.
  if (resume) args.push_back(*resume);
  args.push_back("-");
  return args;
}

void read_codex_event_line(CodexEventState& st, std::string_view line, const ProgressCallback& progress) {
  // Utf8::Valid is a promise about the input, so a caller that feeds lines it has not repaired
  // must not set lines_valid_utf8.
  std::optional<usage::EventFields> event =
      usage::EventFields::read(line, st.lines_valid_utf8 ? usage::EventFields::Utf8::Valid : usage::EventFields::Utf8::Unchecked);
  if (!event) return;
  std::string scratch;
  std::optional<std::string_view> type = event->text_view("type", scratch);
  if (!type) return;
  if (*type == "thread.started") {
    std::optional<std::string> id = event->has("thread_id") ? event->text("thread_id") : event->text("threadId");
    // An unsafe id clears the thread id, including one the run was resumed with.
    if (id && !state::is_blank(*id)) st.thread_id = safe_session_id(*id);
  } else if (*type == "item.started" || *type == "item.updated" || *type == "item.completed") {
    // All three item events are treated alike: a message's text replaces the reply, so seeing the
    // same item again does not double it.
    if (std::optional<usage::EventFields> item = event->object("item")) read_item(st, *item, progress);
  } else if (*type == "turn.completed") {
    if (std::optional<usage::EventFields> usage = event->object("usage")) {
      std::optional<std::string> model = event->text("model");
      // The event's own model is preferred to the run's, and the last turn that parses replaces
      // earlier usage.
      if (auto u = usage::parse_openai_usage_fields(*usage, model ? *model : st.model)) st.usage = std::move(u);
    }
  } else if (*type == "turn.failed") {
    std::optional<usage::EventFields> error = event->object("error");
    std::optional<std::string> message = error ? error->text("message") : std::nullopt;
    if (message) st.error = state::trim_unicode(*message);
  } else if (*type == "error") {
    std::optional<std::string> message = event->text("message");
    if (!message) return;
    st.error = state::trim_unicode(*message);
    // A reconnect notice arrives as an error, so it is shown as a stage too. It stays in st.error,
    // but that is used only if the run ends without a reply and with a non-zero exit.
    if (auto stage = codex_reconnect_stage(st.error)) progress(*stage, st.reply);
  }
}

// Reads the two numbers out of a notice: "Reconnecting... 2/5" becomes "Codex reconnecting
// (attempt 2 of 5)...". Text after the second number is ignored, and any other form gives nothing.
std::optional<std::string> codex_reconnect_stage(std::string_view message) {
  constexpr std::string_view kLead = "Reconnecting...";
  std::string_view rest = message;
  if (!state::starts_with(rest, kLead)) return std::nullopt;
  rest.remove_prefix(kLead.size());
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  // Takes up to nine digits off the front of `rest`, so each call goes on where the last stopped.
  // A tenth digit in the attempt number then fails the "/" test.
  auto digits = [&rest]() -> std::string {
    size_t n = 0;
    while (n < rest.size() && n < 9 && rest[n] >= '0' && rest[n] <= '9') ++n;
    std::string out(rest.substr(0, n));
    rest.remove_prefix(n);
    return out;
  };
  std::string attempt = digits();
  if (attempt.empty() || rest.empty() || rest.front() != '/') return std::nullopt;
  rest.remove_prefix(1);
  std::string limit = digits();
  if (limit.empty()) return std::nullopt;
  return "Codex reconnecting (attempt " + attempt + " of " + limit + ")...";
}

bool codex_model_was_rejected(std::string_view error_text) {
  // The text is lower-cased, so the phrases searched for below must be in lower case.
  std::string e = state::ascii_lower(error_text);
  auto has = [&](std::string_view s) { return e.find(s) != std::string::npos; };
  // The service's own words: "The model `x` does not exist or you do not have access to it."
  if (has("the model ") && has("does not exist")) return true;
  return has("model_not_found") || has("model_not_in_accessible_catalog") || has("not supported when using codex");
}

std::optional<std::string> codex_fallback_model(const Json& catalog, std::string_view tried) {
  if (!catalog.is_array()) return std::nullopt;
  // Catalog order decides: the first id that differs from the tried one, ASCII case ignored, is
  // taken.
  for (const Json& entry : catalog) {
    const std::string* id = event_text(entry, "id");
    if (id && !state::iequals_ascii(*id, tried)) return *id;
  }
  return std::nullopt;
}

state::Result<CliRunResult> exec_codex_cli_once(const CodexRunParams& params, const CancelFlag& cancel,
                                                const ProgressCallback& progress) {
  using R = state::Result<CliRunResult>;
  // The last-message file is removed and read here: never through a planted link.
  if (auto err = ensure_real_folder(params.work_dir)) return R::fail("Failed preparing the Codex work folder: " + *err);
  const std::filesystem::path last_message = params.work_dir / std::string(kCodexLastMessageFile);
  std::error_code ec;
  // A file left by an earlier run would otherwise be taken for this run's reply. That there is
  // none to remove is no error.
  std::filesystem::remove(last_message, ec);

  CodexEventState st;
  st.lines_valid_utf8 = true;  // run_agent_process repairs every line
  st.model = params.model;
  // A resumed run keeps its id even if no thread.started event comes.
  st.thread_id = codex_resume_id(params);
  platform::ProcessSpec spec = build_cli_command(params.codex_path, codex_cli_args(params));
  spec.cwd = params.cwd;
  RunnerTexts texts{"Running OpenAI Codex CLI...", "Failed starting Codex CLI (" + params.codex_path + "): ",
                    "Codex CLI exited with code "};
  auto exit = run_agent_process(std::move(spec), params.prompt, texts, cancel, progress,
                                [&](std::string_view line) { read_codex_event_line(st, line, progress); });
  if (!exit) return R::fail(exit.error());

  std::string file_text;
  // A link is not followed, and a failed read leaves file_text empty; in both cases the streamed
  // reply is used.
  if (!std::filesystem::is_symlink(last_message, ec))
    if (auto read = state::read_text_file(last_message)) file_text = std::move(*read);
  // The early return above skips this, which is harmless to the next run because it removes the
  // file before starting.
  std::filesystem::remove(last_message, ec);

  std::string reply = state::is_blank(file_text) ? st.reply : file_text;
  // A reply counts as success even with a non-zero exit, and a zero exit counts even with an empty
  // reply.
  if (exit->exit_code == 0 || !state::is_blank(reply))
    return R::ok(CliRunResult{std::move(reply), st.thread_id, st.usage});
  if (!st.error.empty()) return R::fail(state::utf8_prefix(st.error, kFailureDetailChars));
  return R::fail(exit_failure_detail(exit->stderr_text, texts.exit_failure_prefix + std::to_string(exit->exit_code)));
}

state::Result<CliRunResult> exec_codex_cli_with_session(CodexRunParams params, std::string_view requested_model,
                                                        const std::filesystem::path& codex_home,
                                                        const CancelFlag& cancel, const ProgressCallback& progress) {
  // An empty model means that no "-m" is passed and Codex chooses for itself.
  params.model = resolve_codex_effective_model(requested_model, codex_home).value_or("");
  auto first = exec_codex_cli_once(params, cancel, progress);
  // Only a rejected model leads to a second run; success and other failures are returned as they
  // are.
  if (first || !codex_model_was_rejected(first.error())) return first;
  auto other = codex_fallback_model(codex_model_catalog(codex_home, params.codex_path), params.model);
  if (!other) return first;
  if (progress) progress("Codex 当前模型不可用，自动切换为 " + *other + " 重试中...", "");
  params.model = *other;
  // The outcome of this second run is final, even if its model is rejected too.
  return exec_codex_cli_once(params, cancel, progress);
}

state::Result<std::string> exec_codex_cli(CodexRunParams params, std::string_view requested_model,
                                          const std::filesystem::path& codex_home, const CancelFlag& cancel,
                                          const ProgressCallback& progress) {
  // Clears the id in this function's own copy, so the run starts a new thread.
  params.resume_id.reset();
  auto run = exec_codex_cli_with_session(std::move(params), requested_model, codex_home, cancel, progress);
  if (!run) return state::Result<std::string>::fail(run.error());
  return state::Result<std::string>::ok(std::move(run->reply));
}

}  // namespace cli_providers

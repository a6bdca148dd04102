#include "cli_providers/agent_run.hpp"

#include "cli_providers/ansi.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cli_providers {
namespace {

// Whether a line holds an escape code or a carriage return, which its cleaning removes:
// one pass over it, sixteen bytes at a time (a plain-text reply arrives line by line).
bool holds_control_codes(std::string_view line) {
  const char* p = line.data();
  const char* end = p + line.size();
#if defined(__SSE2__)
  const __m128i escape16 = _mm_set1_epi8('\x1b'), return16 = _mm_set1_epi8('\r');
  auto block_holds = [&](const char* at) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, escape16), _mm_cmpeq_epi8(v, return16))) != 0;
  };
  if (end - p >= 16) {
    for (; end - p >= 16; p += 16)
      if (block_holds(p)) return true;
    // The rest as the line's last sixteen bytes, some of them looked at again.
    return p != end && block_holds(end - 16);
  }
#endif
  for (; p < end; ++p)
    if (*p == '\x1b' || *p == '\r') return true;
  return false;
}

}  // namespace

const std::string* event_text(const state::Json& object, std::string_view key) {
  const state::Json* v = state::json_get(object, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::string time_limit_text(std::chrono::milliseconds limit) {
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
  return minutes >= 1 ? "The agent was stopped: it ran past its time limit of " + std::to_string(minutes) + " minutes."
                      : "The agent was stopped: it ran past its time limit of " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                            " seconds.";
}

bool is_safe_session_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || id.front() == '-' || !state::is_valid_utf8(id)) return false;
  for (size_t i = 0; i < id.size();) {
    auto b = static_cast<unsigned char>(id[i]);
    size_t n = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;  // valid UTF-8, checked above
    std::string_view ch = id.substr(i, n);
    if (b < 0x20 || b == 0x7f) return false;
    // C1 controls U+0080..U+009F
    if (b == 0xc2 && static_cast<unsigned char>(ch[1]) <= 0x9f) return false;
    if (state::is_blank(ch)) return false;  // any Unicode white space
    i += n;
  }
  return true;
}

std::optional<std::string> safe_session_id(std::string_view id) {
  std::string trimmed = state::trim_unicode(id);
  if (!is_safe_session_id(trimmed)) return std::nullopt;
  return trimmed;
}

state::ErrorText ensure_real_folder(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::file_status st = fs::symlink_status(dir, ec);
  if (fs::is_symlink(st)) return state::path_text(dir) + " is a link, not a folder";
  if (fs::is_directory(st)) return std::nullopt;
  if (fs::exists(st)) return state::path_text(dir) + " is not a folder";
  fs::create_directories(dir, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

state::Result<AgentExit> run_agent_process(platform::ProcessSpec spec, std::optional<std::string> stdin_prompt,
                                           const RunnerTexts& texts, const CancelFlag& cancel,
                                           const ProgressCallback& progress,
                                           const std::function<void(std::string_view line)>& on_line,
                                           const std::function<void()>& on_read_end) {
  using R = state::Result<AgentExit>;
  if (!texts.first_stage.empty()) progress(texts.first_stage, "");
  bool stop_seen = false, reading = true;
  spec.stdin_data = std::move(stdin_prompt);
  spec.cancel = cancel.get();
  spec.keep_stdout = false;  // every line goes to the handler; nothing is held twice
  // One bad byte must not cost the rest of the output (and the edits in it).
  spec.repair_stdout_utf8 = true;
  spec.timeout = cancel ? cancel->run_time_limit : std::chrono::milliseconds(0);
  // The lines of one read reach the receiver as one batch; the last one is closed however
  // the run ends.
  struct Batch {
    const ProgressCallback& progress;
    bool open = false;
    void begin() {
      if (!open) progress.hold();
      open = true;
    }
    void end() {
      if (open) progress.release();
      open = false;
    }
    ~Batch() { end(); }
  } batch{progress};
  spec.on_stdout_line = [&](std::string_view line) {
    if (!reading) return;
    if (cancel && cancel->load()) {
      stop_seen = true;
      reading = false;
      return;
    }
    batch.begin();
    on_line(line);
  };
  spec.on_stdout_read = [&] {
    if (on_read_end) on_read_end();
    batch.end();
  };
  platform::ProcessResult run = platform::run_process(spec);
  batch.end();
  if (!run.started) return R::fail(texts.start_failure_prefix + run.spawn_error);
  if (run.cancelled || stop_seen) return R::fail(std::string(kStoppedText));
  if (run.timed_out) return R::fail(time_limit_text(spec.timeout));
  AgentExit exit;
  exit.exit_code = run.exit_code;
  if (state::is_valid_utf8(run.err)) exit.stderr_text = std::move(run.err);
  return R::ok(std::move(exit));
}

std::string exit_failure_detail(std::string_view stderr_text, std::string fallback) {
  std::string cleaned = strip_ansi_codes(state::trim_unicode(stderr_text));
  if (cleaned.empty()) return fallback;
  return state::utf8_prefix(cleaned, kFailureDetailChars);
}

state::Result<state::SharedText> run_plain_text_agent(
    platform::ProcessSpec spec, std::optional<std::string> stdin_prompt, const RunnerTexts& texts,
    const CancelFlag& cancel, const ProgressCallback& progress,
    const std::function<std::string(std::string_view)>& clean_error_output) {
  using R = state::Result<state::SharedText>;
  // Every line so far, joined by line feeds: built where the receiver shows it when it
  // keeps a live text (the reply is then held once), else here.
  state::LiveText* shown = progress.reply_text();
  std::string joined;
  bool any_line = false, shown_started = false;
  const std::string no_reply;
  constexpr std::string_view stage = kStreamingStage;
  std::string cleaned;  // reused for the lines that hold escape codes
  // The lines of one read stand back to back in its bytes, a line feed after each: those that
  // need no cleaning go into the live text as one piece, once the read is done or once the
  // piece is this long (its bytes are then still in the processor's cache, from the look
  // for escape codes).
  constexpr size_t kAppendFrom = size_t(64) << 10;
  std::string_view pending;
  auto adjoins = [&](std::string_view line) {
    const auto end = reinterpret_cast<uintptr_t>(pending.data()) + pending.size();
    return !pending.empty() && reinterpret_cast<uintptr_t>(line.data()) == end + 1 &&
           pending.data()[pending.size()] == '\n';
  };
  auto append_pending = [&] {
    if (!pending.empty()) shown->append(pending);
    pending = {};
  };
  auto exit = run_agent_process(
      std::move(spec), std::move(stdin_prompt), texts, cancel, progress,
      [&](std::string_view line) {
        const bool was_cleaned = holds_control_codes(line);
        if (was_cleaned) {
          cleaned = strip_ansi_codes(line);
          line = cleaned;
        }
        const bool first = !any_line;
        any_line = true;
        if (!shown) {
          const size_t kept = joined.size();
          if (!first) joined += '\n';
          joined += line;
          progress(stage, joined, kept);
          return;
        }
        // An empty text so far (one empty line) leaves what is shown as it was, as an empty
        // partial reply would.
        if (shown_started && !was_cleaned && adjoins(line)) {
          pending = std::string_view(pending.data(), pending.size() + 1 + line.size());
          if (pending.size() >= kAppendFrom) append_pending();
        } else if (shown_started) {
          append_pending();
          shown->append("\n");
          if (was_cleaned)
            shown->append(line);
          else
            pending = line;
        } else if (!first || !line.empty()) {
          shown->replace_after(0, first ? line : "\n");
          if (!first) shown->append(line);
          shown_started = true;
        }
        progress(stage, no_reply);
      },
      [&] {
        if (shown) append_pending();
      });
  if (!exit) return R::fail(exit.error());
  state::SharedText reply;
  if (shown) {
    // The reply is what streamed, trimmed: the very bytes the receiver goes on showing.
    if (shown_started) reply = shown->freeze(state::trim_unicode_view(shown->view()));
  } else {
    // Trimmed in place: a long reply is not copied once more (its lines are valid UTF-8).
    std::string_view kept = state::trim_unicode_view(joined);
    const size_t start = static_cast<size_t>(kept.data() - joined.data()), size = kept.size();
    joined.erase(start + size);
    joined.erase(0, start);
    reply = std::move(joined);
  }
  if (exit->exit_code == 0 || !reply.empty()) return R::ok(std::move(reply));
  std::string errors = clean_error_output ? clean_error_output(exit->stderr_text) : exit->stderr_text;
  return R::fail(exit_failure_detail(errors, texts.exit_failure_prefix + std::to_string(exit->exit_code)));
}

}  // namespace cli_providers

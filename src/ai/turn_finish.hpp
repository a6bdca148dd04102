// How every chat turn ends, whichever engine answered: the edits are taken from the reply
// (or an agent's own changes kept or put back), written after a "before_ai" snapshot, the
// PDF recompiled, the sent annotations marked, the usage counted, the assistant message
// stored and the job marked "done".
#pragma once

#include "ai/chat_turn.hpp"
#include "ai/usage_stats.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai {

inline constexpr size_t kMaxMessageChars = 24000;

// The settling step, right after the engine answered (an agent's own changes were already
// put back or snapshotted by its turn): a reply's edit blocks are taken out to be written by
// the closing steps (propose mode keeps them in the text for the user to review). Never
// fails: a block that does not apply stays in the text, with its reason.
TurnOutcome settle_turn(TurnOutcome outcome, const ChatTurnInputs& in, const TurnPlan& plan);

// The closing steps; they cannot fail. Each file's blocks are applied to its text as it is
// then, under the project's write lock, only in a mode that writes and only through the
// project's checked paths; only files actually written are listed. The blocks that did not
// apply stay in the message text, and the notices say why. A message that cannot be written
// ends the job "error", its other fields set as for "done" (the reply, the files written).
void close_turn(TurnOutcome outcome, const ChatTurnInputs& in, const TurnPlan& plan);

// "AI (label) edited a.tex, b.tex & recompiled ✓" and its siblings; `compile_ok` is empty
// when no compile ran. `deleted` names what an agent deleted; `not_applied` counts the
// reply's edits that were not applied.
std::string turn_summary(const std::string& label, const std::vector<std::string>& edited,
                         std::optional<bool> compile_ok, const std::string& review_mode,
                         const std::vector<std::string>& deleted = {}, size_t not_applied = 0);

// What a turn's end stores: its message, the agents' session ids when given and not empty
// (the Codex thread with the sandbox it was run with), and the call it counts in the usage
// statistics.
struct StoredReply {
  Json message;
  std::optional<std::string> agy_conversation_id;
  std::optional<std::string> claude_session_id;
  std::optional<std::string> codex_thread_id;
  std::optional<bool> codex_thread_read_only;
  std::optional<UsageCall> usage;
};

// Why a reply was not stored in a conversation whose file is there but does not load.
inline constexpr std::string_view kUnreadableConversation = "its file no longer reads as a conversation";

// What storing a turn's reply left unwritten: why the conversation was not written (nothing
// when it was, or when it is gone), and the author's message of the turn when it is in no
// file (the send could not write it and this store failed too; null otherwise).
struct ReplyStore {
  state::ErrorText failed;
  Json unsaved_message;
};

// Stores the reply in the turn's conversation under ai_store_lock, the usage in the same
// batch of writes. The author's message goes in before it when the send could not write it
// and the stored conversation lacks it (by its id); a conversation the send could not write
// at all is written then from what the send meant, while the turn's job is still there. A
// conversation deleted while the turn ran gets nothing: the messages are dropped rather than
// stored in another conversation, while the call is still counted. A conversation whose file
// is there but no longer loads is left as it is, and the store fails with
// kUnreadableConversation.
ReplyStore append_assistant_message(const ChatTurnInputs& in, StoredReply reply);

// The job's error when the turn's message could not be written: the job then ends "error"
// and still carries what the message held (and the author's message, when it is unwritten
// too), which the page shows in its place. The keys of `settings` are masked in it.
std::string unsaved_reply_error(const ReplyStore& stored, const AiSettings& settings);

// The next quota request asks the providers again.
void empty_quota_cache(state::AppState& st);

}  // namespace ai

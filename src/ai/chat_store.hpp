// A project's AI conversations: <root>/.tavrin/chats with index.json (the list, newest
// first, and the active conversation) and threads/<id>.json (one conversation each).
// Records stay generic JSON objects, so keys a reader does not know survive a rewrite.
// Nothing here takes a lock or reports a failure: callers hold ai_store_lock across their
// whole read-modify-write, and a write that fails is dropped.
#pragma once

#include "core/documents.hpp"
#include "core/json.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ai {

namespace fs = std::filesystem;
using state::Json;

inline constexpr std::string_view kNewChatTitle = "New Chat";
inline constexpr size_t kMaxThreadMessages = 80;
inline constexpr size_t kMaxReplyNotes = 120;
inline constexpr size_t kMaxTitleChars = 60;

// <root>/.tavrin/chats, without touching the disk.
fs::path chats_dir_of(const fs::path& root);
// The same, after creating <root>/.tavrin/chats/threads and writing .tavrin/.gitignore
// ("*" and a line feed) when it is missing. Failures are ignored. Where one of those
// folders is a link, nothing is created and the savers below write nothing.
fs::path project_chats_dir(const fs::path& root);
// <chats>/threads/<id>.json for an id that passed safe_thread_id; creates threads/.
fs::path thread_file_path(const fs::path& chats, std::string_view safe_id);
// Whether that file is there, looked at without creating anything.
bool has_thread_file(const fs::path& chats, std::string_view safe_id);

// One conversation, repaired: `id` from the file name, a title of 1 to 60 characters
// ("New Chat" when there is none), the newest 80 messages and 120 reply notes, missing
// keys supplied. Nothing for an id that fails the key check or a file that does not load
// as an object. Writes nothing. Kept::Take for a caller that saves the conversation next.
std::optional<Json> load_thread_file(const fs::path& chats, std::optional<std::string_view> id,
                                     state::Kept how = state::Kept::Copy);
// Writes the conversation under its own checked `id`; nothing without one. A file there
// that does not parse is moved aside first.
void save_thread_file(const fs::path& chats, const Json& thread);

// Removes the file of a conversation (an id that passed safe_thread_id); failures ignored.
void remove_thread_file(const fs::path& chats, std::string_view safe_id);

// Always an object with activeThreadId, threads, migratedLegacyKeys and migratedGlobalIds.
// `parsed`, when given, is set to whether index.json was read and parsed as an object.
Json load_threads_index(const fs::path& chats, bool* parsed = nullptr);
void save_threads_index(const fs::path& chats, const Json& index);

// {id, title, pdfPath, pdfName, messageCount, createdAt, updatedAt} of a conversation.
Json thread_meta_from_data(const Json& thread);
// The index with the conversation's entry replaced: appended, then a stable sort by
// updatedAt, newest first. Writes nothing.
Json index_with_meta(Json index, const Json& thread);
// index_with_meta, saved; answers the index as it now stands on disk.
Json sync_thread_meta(const fs::path& chats, Json index, const Json& thread);

// The usual end of a change of content (save_thread_file, then sync_thread_meta) as one
// batch of writes, together with whatever the caller added to `batch` before (other
// documents of ai_store_lock), the index added last; answers the index as it now stands on
// disk. A file is Target::Parsed when the caller read it whole, and it parsed, under the
// lock it still holds: it is then not read again before it is replaced. `thread_failed`,
// when given (the conversation's file not already in `batch`), gets why that file was not
// written; nothing when it was.
Json save_thread_and_index(const fs::path& chats, const Json& thread, Json index, state::DocumentBatch& batch,
                           state::Target thread_file = state::Target::Unchecked,
                           state::Target index_doc = state::Target::Unchecked,
                           state::ErrorText* thread_failed = nullptr);

// Lists in the index every conversation whose file is there and loads but that the index
// does not list (a write of the index that failed after its conversation's file was written
// would hide that conversation for good). Gives whether it added one; writes nothing.
bool list_unlisted_threads(const fs::path& chats, Json& index);

// A new, unsaved conversation for a document (a PDF or a folder), or for none.
Json new_thread_payload(const std::optional<fs::path>& document, std::string_view title);
// A stored or requested title: trimmed, its first 60 characters trimmed again, "New Chat"
// when empty.
std::string clean_title(std::string_view title);
// The words of `text` joined by single blanks (else those of `fallback`), kept whole up
// to 38 characters, else the first 36 and "…".
std::string auto_title_from_text(std::string_view text, std::string_view fallback);

// The index's `threads` as stored, taken out of it ([] when it has none), and a record's `id`
// text ("" when it has none), as the tools answer them.
Json listed_threads(Json index);
std::string id_text(const Json& record);
// The value a record holds under `key`, moved out of it, or `fallback` when it has none.
Json take_or(Json& record, std::string_view key, Json fallback);

// The newest `n` elements of a list; [] for anything that is not a list.
Json keep_newest(Json list, size_t n);
// What a chat turn does to store a message: appended, the newest 80 kept, updatedAt set.
// A turn whose conversation was deleted meanwhile finds that it no longer loads here
// (load_thread_file), and must then store its message nowhere rather than elsewhere.
void append_message(Json& thread, Json message, double now);

}  // namespace ai

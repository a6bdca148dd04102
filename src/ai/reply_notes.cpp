/*
 * Adds, deletes and marks notes in a conversation's stored list. Each handler finds the chat root
 * and prepares its arguments first, then passes change_notes a function that turns the old list
 * into the new one. Reading, changing and saving happen under one lock, so two requests cannot
 * overwrite each other's notes, and the answer carries the very list that was saved.
 */
#include "ai/reply_notes.hpp"

#include "ai/chat_root.hpp"
#include "ai/chat_store.hpp"
#include "ai/thread_choice.hpp"
#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"

#include <cmath>
#include <functional>
#include <mutex>
#include <set>

namespace ai {
namespace {

constexpr size_t kMaxNoteChars = 1600;

std::string trimmed_arg(const Json& args, std::string_view key) {
  return state::trim_unicode(state::json_string_or(args, key));
}

// The frame the three tools share: under ai_store_lock, the thread choice for the requested
// conversation, the change of its note list, the save. Answers the conversation's id and
// the list as stored.
struct NotesChange {
  std::string thread_id;
  Json notes;
};

// `change` runs with the mutex held, and std::mutex is not recursive: it must not take
// ai_store_lock or call one of the handlers.
NotesChange change_notes(state::AppState& st, const ChatRoot& where, const Json& args,
                         const std::function<Json(Json)>& change) {
  std::optional<std::string> requested = state::json_string(args, "threadId");
  std::lock_guard<std::mutex> lock(st.ai_store_lock);
  ThreadChoice c = resolve_or_create_thread(st.data_dir, where.root, where.target, requested);
  // A missing list, or a value of another type, counts as empty and is replaced by the save.
  Json notes = change(c.thread["replyNotes"].is_array() ? c.thread["replyNotes"] : Json::array());
  c.thread["replyNotes"] = notes;
  save_thread_file(c.chats, c.thread);
  return {id_text(c.thread), std::move(notes)};
}

}  // namespace

Json handle_add_ai_reply_note(state::AppState& st, const Json& args) {
  auto where = resolve_project_chat_root(st, args);
  if (!where) return no_project_error();
  double ts = state::now_ts_f64();
  // The id joins whole seconds and a random part, which tells apart notes added within the same
  // second: 1700000000.9 gives "arn_1700000000_" and the part. Quote and comment are trimmed
  // before the cut, so outer blanks do not count towards the limit.
  Json note{
      {"id", "arn_" + std::to_string(static_cast<unsigned long long>(std::trunc(ts))) + "_" +
                 state::uuid_hex_prefix(6)},
      {"msgId", trimmed_arg(args, "msgId")},
      {"quote", state::utf8_prefix(trimmed_arg(args, "quote"), kMaxNoteChars)},
      {"comment", state::utf8_prefix(trimmed_arg(args, "comment"), kMaxNoteChars)},
      {"status", "pending"},
      {"ts", ts},
  };
  NotesChange done = change_notes(st, *where, args, [&](Json notes) {
    // Appended first and trimmed after, so a full list loses its oldest note and not the new one.
    notes.push_back(note);
    return keep_newest(std::move(notes), kMaxReplyNotes);
  });
  return state::bare_ok(Json{{"threadId", done.thread_id}, {"note", note}, {"replyNotes", done.notes}});
}

Json handle_delete_ai_reply_note(state::AppState& st, const Json& args) {
  auto where = resolve_project_chat_root(st, args);
  if (!where) return no_project_response(st);
  std::string id = trimmed_arg(args, "id");
  NotesChange done = change_notes(st, *where, args, [&](const Json& notes) {
    // An id that matches nothing leaves the list as it was and still answers `deleted`, so a
    // repeated request does no harm.
    Json kept = Json::array();
    for (const Json& n : notes)
      if (id_text(n) != id) kept.push_back(n);
    return kept;
  });
  return state::bare_ok(Json{{"threadId", done.thread_id}, {"deleted", true}, {"replyNotes", done.notes}});
}

Json handle_mark_ai_reply_notes_sent(state::AppState& st, const Json& args) {
  auto where = resolve_project_chat_root(st, args);
  if (!where) return no_project_response(st);
  // Entries that are blank or no text are passed over; with no ids left, nothing is marked but the
  // conversation is still saved.
  std::set<std::string> ids;
  if (const Json* list = state::json_get(args, "ids"); list && list->is_array())
    for (const Json& v : *list)
      if (v.is_string())
        if (std::string t = state::trim_unicode(v.get_ref<const std::string&>()); !t.empty()) ids.insert(t);
  NotesChange done = change_notes(st, *where, args, [&](Json notes) {
    // The type check comes first because setting a status on a text or number would throw, and on
    // a null would turn it into an object.
    for (Json& n : notes)
      if (n.is_object() && ids.count(id_text(n))) n["status"] = "sent";
    return notes;
  });
  return state::bare_ok(Json{{"threadId", done.thread_id}, {"replyNotes", done.notes}});
}

}  // namespace ai

#include "ai/chat_send.hpp"

#include "ai/chat_root.hpp"
#include "ai/chat_store.hpp"
#include "ai/chat_turn.hpp"
#include "ai/chat_worker.hpp"
#include "ai/job_status.hpp"
#include "ai/settings.hpp"
#include "ai/thread_choice.hpp"
#include "ai/thread_id.hpp"
#include "annotations/store.hpp"
#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/job_thread.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"

#include <exception>
#include <mutex>

namespace ai {
namespace {

using Kind = ProviderCred::Kind;

constexpr size_t kUserQuoteChars = 160;
constexpr size_t kUserCommentChars = 240;

std::string trimmed_text(const Json& record, std::string_view key) {
  auto v = state::json_string(record, key);
  return v ? state::trim_unicode(*v) : std::string();
}

// One row of the agents whose sessions a conversation keeps and resumes.
struct SessionRow {
  Kind kind;
  const char* session_key;
  const char* model_key;
  const char* model_setting;
  const char* provider_mark;
};
constexpr SessionRow kClaude{Kind::ClaudeCli, "claudeSessionId", "claudeLastModel", "claudeCliModel", "claude-cli"};
constexpr SessionRow kCodex{Kind::CodexCli, "codexThreadId", "codexLastModel", "codexCliModel", "codex-cli"};

// The newest reply that did not fail, when it came from the agent with this mark.
bool last_reply_is_from(const Json& messages, const char* mark) {
  if (!messages.is_array()) return false;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (state::json_string(*it, "role") != "assistant" || state::json_bool(*it, "isError") == true) continue;
    auto provider = state::json_string(*it, "provider");
    return provider && state::ascii_lower(*provider).find(mark) != std::string::npos;
  }
  return false;
}

// The session id the turn resumes ("" for a fresh one); a session made with another model
// or continued by another engine meanwhile is dropped when this agent answers now.
std::string settle_agent_session(Json& thread, const SessionRow& row, const ProviderCred& engine,
                                 const Json& settings, const Json& messages) {
  std::string session = trimmed_text(thread, row.session_key);
  std::string model = trimmed_text(settings, row.model_setting);
  bool resumable = !session.empty() && trimmed_text(thread, row.model_key) == model &&
                   last_reply_is_from(messages, row.provider_mark);
  bool answers = engine.kind == row.kind;
  if (!session.empty() && !resumable && answers) thread[row.session_key] = "";
  if (answers) thread[row.model_key] = model;
  return resumable ? session : std::string();
}

std::string settle_agy_session(Json& thread, const ProviderCred& engine, const Json& settings) {
  std::string conversation = state::json_string_or(thread, "agyConversationId");
  std::string model = trimmed_text(settings, "agyModel");
  if (!conversation.empty() && trimmed_text(thread, "agyLastModel") != model) {
    thread["agyConversationId"] = "";
    conversation.clear();
  }
  if (engine.kind == Kind::Agy) thread["agyLastModel"] = model;
  return conversation;
}

void fill_document_fields(Json& thread, const fs::path& target) {
  auto stored = state::json_string(thread, "pdfPath");
  if (stored && !stored->empty()) return;
  fs::path canonical = state::canonical_path(target);
  thread["pdfPath"] = state::path_key(canonical);
  std::string name = canonical.filename().string();
  thread["pdfName"] = state::is_valid_utf8(name) ? name : "";
}

void title_untitled(Json& thread, std::string_view message, const Json& chosen) {
  auto title = state::json_string(thread, "title");
  if (title && !title->empty() && *title != kNewChatTitle) return;
  const Json* pdf_name = state::json_get(thread, "pdfName");
  std::string fallback = pdf_name && pdf_name->is_string() ? pdf_name->get<std::string>() : std::string(kNewChatTitle);
  std::string source(message);
  if (source.empty() && chosen.is_array() && !chosen.empty()) {
    const Json& first = chosen[0];
    const Json* value = state::json_get(first, "comment") ? state::json_get(first, "comment") : state::json_get(first, "quote");
    source = value && value->is_string() ? value->get<std::string>() : "";
  }
  thread["title"] = auto_title_from_text(source, fallback);
}

}  // namespace

SettledSessions settle_sessions(Json& thread, const ProviderCred& engine, const Json& settings,
                                const Json& messages) {
  SettledSessions out;
  out.agy_conversation_id = settle_agy_session(thread, engine, settings);
  out.claude_session_id = settle_agent_session(thread, kClaude, engine, settings, messages);
  out.codex_thread_id = settle_agent_session(thread, kCodex, engine, settings, messages);
  return out;
}

namespace {

Json send_answer(state::AppState& st, const std::string& id, Json fields) {
  fields["threadId"] = id;
  fields["job"] = job_status_value(st, id);
  return state::bare_ok(std::move(fields));
}

}  // namespace

std::string review_mode_arg(const Json& args) {
  std::string mode = state::trim_unicode(state::json_string_or(args, "reviewMode"));
  return mode.size() == 7 && state::iequals_ascii(mode, "suggest") ? "suggest" : "auto";
}

Json choose_annotations(const Json& stored, const Json& args, std::string_view message) {
  Json chosen = Json::array();
  if (!stored.is_array()) return chosen;
  const Json* ids = state::json_get(args, "ids");
  if (ids && ids->is_array()) {
    for (const Json& a : stored) {
      auto id = state::json_string(a, "id");
      if (!id) continue;
      for (const Json& wanted : *ids)
        if (wanted.is_string() && wanted.get_ref<const std::string&>() == *id) {
          chosen.push_back(a);
          break;
        }
    }
    return chosen;
  }
  if (!message.empty()) return chosen;
  for (const Json& a : stored)
    if (state::json_string(a, "status") != "sent") chosen.push_back(a);
  return chosen;
}

Json user_message(std::string_view text, const Json& chosen, double now) {
  Json annotations = Json::array();
  for (const Json& a : chosen) {
    const Json* id = state::json_get(a, "id");
    const Json* page = state::json_get(a, "page");
    auto quote = state::json_string(a, "quote");
    auto comment = state::json_string(a, "comment");
    annotations.push_back(Json{{"id", id ? *id : Json("")},
                               {"page", page ? *page : Json(1)},
                               {"quote", quote ? state::utf8_prefix(*quote, kUserQuoteChars) : ""},
                               {"comment", comment ? state::utf8_prefix(*comment, kUserCommentChars) : ""}});
  }
  return Json{{"id", state::new_id("msg_")},
              {"role", "user"},
              {"text", std::string(text)},
              {"annotations", std::move(annotations)},
              {"ts", now}};
}

Json handle_send_ai_chat(state::SharedState shared, const Json& args) {
  state::AppState& st = *shared;
  // The settings and the engine they pick (the keyring and the agents' places looked at) are
  // read beside the choice of the conversation; they are used once it is made.
  AiSettings settings;
  std::optional<state::Result<ProviderCred>> picked;
  std::exception_ptr picking_failed;
  state::SideTask picking([&st, &settings, &picked, &picking_failed] {
    try {
      settings = load_ai_config(st.data_dir);
      picked = pick_provider(settings);
    } catch (...) {
      picking_failed = std::current_exception();
    }
  });
  auto where = resolve_project_chat_root(st, args);
  if (!where)
    return Json{{"isError", true},
                {"structuredContent", {{"started", false}, {"noProject", true}, {"error", "No PDF or folder opened."}}}};
  std::optional<std::string> requested = state::json_string(args, "threadId");
  std::string message = state::trim_unicode(state::json_string_or(args, "message"));
  std::string review_mode = review_mode_arg(args);

  std::string id;
  bool busy = false;
  fs::path chats;
  // The conversation as chosen here is the one this send stores: only the tool thread, busy
  // with this call, and a turn of this conversation, which is not running, write it.
  Json thread;
  {
    std::lock_guard<std::mutex> lock(st.ai_store_lock);
    // The send stores the conversation below (a busy one or one without a provider is read
    // whole again next time).
    ThreadChoice c = resolve_or_create_thread(st.data_dir, where->root, where->target, requested, state::Kept::Take);
    id = id_text(c.thread);
    auto jobs = st.jobs.lock();
    auto it = jobs->find(thread_key(id));
    busy = it != jobs->end() && it->second.status == "running";
    chats = std::move(c.chats);
    thread = std::move(c.thread);
  }
  const std::string key = thread_key(id);
  if (busy) return send_answer(st, id, Json{{"started", false}, {"busy", true}});

  picking.wait();
  if (picking_failed) std::rethrow_exception(picking_failed);  // as when read here
  const state::Result<ProviderCred>& engine = *picked;
  if (!engine) {
    {
      auto jobs = st.jobs.lock();
      state::AiJob& job = jobs->try_emplace(key, state::AiJob::empty(key)).first->second;
      job.thread_id = key;
      job.id.reset();
      job.status = "needs_setup";
      job.stage = "Setup required";
      job.error = engine.error();
      job.finished_at = state::now_ts_f64();
    }
    return send_answer(st, id, Json{{"started", false}, {"needsSetup", true}, {"error", engine.error()}});
  }

  Json stored = state::is_file(where->target) ? annotations::list_annotations_vec(st, where->target) : Json::array();
  Json chosen = choose_annotations(stored, args, message);
  if (chosen.empty() && message.empty())
    return send_answer(st, id, Json{{"started", false}, {"error", "Type a message or attach at least one pending annotation."}});

  ChatTurnInputs in;
  in.st = shared;
  in.project_root = where->root;
  in.thread_id = id;
  in.target = where->target;
  in.annotations = chosen;
  in.message = message;
  in.settings = settings;
  in.engine = *engine;
  in.review_mode = review_mode;
  in.cancel = state::new_cancel_flag(agent_run_time_limit(settings));
  (*st.cancel_flags.lock())[id] = in.cancel;
  in.workspace_folder = st.workspace_folder.get();
  const std::string label = engine->display_label(settings);

  Json threads;
  bool started = false;
  auto start_failure = std::make_shared<std::string>();
  ChatTurnInputs head;  // what a failure record needs, without the turn's larger values
  {
    std::lock_guard<std::mutex> lock(st.ai_store_lock);
    // The index may have changed meanwhile (another conversation's turn ended); the
    // conversation is the one chosen above.
    bool index_parsed = false;
    Json index = load_threads_index(chats, &index_parsed);
    index["activeThreadId"] = id;
    in.thread_messages = thread["messages"].is_array() ? thread["messages"] : Json::array();
    SettledSessions sessions = settle_sessions(thread, *engine, settings, in.thread_messages);
    in.agy_conversation_id = std::move(sessions.agy_conversation_id);
    in.claude_session_id = std::move(sessions.claude_session_id);
    in.codex_thread_id = std::move(sessions.codex_thread_id);
    in.codex_thread_read_only = state::json_bool(thread, "codexThreadReadOnly");
    fill_document_fields(thread, where->target);
    title_untitled(thread, message, chosen);
    double now = state::now_ts_f64();
    append_message(thread, user_message(message, chosen, now), now);

    st.active_thread_id.set(id);
    {
      auto jobs = st.jobs.lock();
      state::AiJob& job = jobs->try_emplace(key, state::AiJob::empty(key)).first->second;
      job.thread_id = key;
      job.begin_run("ai_", "Sending message & context to AI...", label);
      in.job_id = *job.id;
    }
    Json messages = std::move(in.thread_messages), annotations = std::move(in.annotations);
    head = in;  // without copying the larger values
    head.annotations = Json::array();
    head.thread_messages = Json::array();
    in.thread_messages = std::move(messages);
    in.annotations = std::move(annotations);
    // The turn starts on the prompt and the call while the message is being stored; what it
    // stores itself waits for this lock, and so for the message.
    std::shared_ptr<SentMessageWrite> sent = in.sent_write;
    auto body = std::make_shared<ChatTurnInputs>(std::move(in));
    started = state::start_job_thread([body] { ai_worker(std::move(*body)); },
                                      [start_failure](const std::string& why) { *start_failure = why; });
    // The conversation's file parsed when it was chosen above, or was written then.
    state::DocumentBatch batch(state::DocumentBatch::Folders::Behind);
    threads = listed_threads(save_thread_and_index(chats, thread, std::move(index), batch, state::Target::Parsed,
                                                   index_parsed ? state::Target::Parsed : state::Target::Unchecked,
                                                   &sent->failed));
    // The turn goes on: its end writes the author's message with the reply when the disk
    // lets it then, or keeps it in the job saying why. Until then the job shows it, so the
    // page, which reloads the conversation on this answer, still has it.
    if (sent->failed) {
      Json mine = thread["messages"].back();
      auto jobs = st.jobs.lock();
      if (auto it = jobs->find(key); it != jobs->end() && it->second.id == head.job_id)
        it->second.unsaved_message = std::move(mine);
      sent->thread = std::move(thread);
    }
  }
  // No thread: the job must not stay "running", and its failure is stored after the message.
  if (!started) fail_turn(head, plan_turn(head), "Could not start the AI turn: " + *start_failure);
  return send_answer(st, id, Json{{"started", true}, {"threads", std::move(threads)}});
}

}  // namespace ai

// The window closes only once the page has said so: the window manager's close, Alt+F4 and
// the title bar's close button all arrive as the window's delete-event, which is handed to
// the page (it asks Save / Discard / Cancel about unsaved editor text, then answers). A page
// that does not acknowledge within a few seconds, or whose process is gone, is asked no
// longer: the shell asks itself about the texts the page last reported, and saves them
// through the same write tool the editor uses.
#include "core/json.hpp"
#include "shell/shell_gtk.hpp"

#include <mutex>
#include <utility>

namespace shell {
namespace {

using state::Json;

// A healthy page acknowledges at once; one busy this long is taken for hung.
constexpr guint kAckTimeoutMs = 3000;

constexpr const char* kCloseRequestScript =
    "window.__SHELL_INTERNALS__ ? window.__SHELL_INTERNALS__.emit('close-requested', {}) : 0";

enum NativeResponse { kResponseSave = 1, kResponseDiscard = 2 };

struct AckWait {
  ShellContext* ctx;
  unsigned ticket;
};

void close_window_soon(ShellContext& ctx) {
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* ctx = static_cast<ShellContext*>(p);
        if (ctx->close_dialog) gtk_widget_destroy(std::exchange(ctx->close_dialog, nullptr));
        if (ctx->window) gtk_widget_destroy(GTK_WIDGET(ctx->window));
        return G_SOURCE_REMOVE;
      },
      &ctx);
}

void drop_native_dialog(ShellContext& ctx) {
  if (ctx.close_dialog) gtk_widget_destroy(std::exchange(ctx.close_dialog, nullptr));
}

void on_ack(GObject* view, GAsyncResult* result, gpointer data) {
  auto* wait = static_cast<AckWait*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  bool taken = value && jsc_value_is_number(value) && jsc_value_to_int32(value) > 0;
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  if (wait->ctx->window) act_on_close_step(*wait->ctx, wait->ctx->close_guard.page_acknowledged(wait->ticket, taken));
  delete wait;
}

void ask_page(ShellContext& ctx) {
  unsigned ticket = ctx.close_guard.ticket();
  webkit_web_view_evaluate_javascript(ctx.view, kCloseRequestScript, -1, nullptr, nullptr, nullptr, on_ack,
                                      new AckWait{&ctx, ticket});
  g_timeout_add(
      kAckTimeoutMs,
      [](gpointer p) -> gboolean {
        auto* wait = static_cast<AckWait*>(p);
        if (wait->ctx->window) act_on_close_step(*wait->ctx, wait->ctx->close_guard.page_silent(wait->ticket));
        delete wait;
        return G_SOURCE_REMOVE;
      },
      new AckWait{&ctx, ticket});
}

void show_message(ShellContext& ctx, const std::string& text) {
  GtkWidget* d = gtk_message_dialog_new(ctx.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                        GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), "Ostrivane");
  g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(d);
}

// Saving the reported texts: one write each, through the command queue like the page's own
// saves, with the disk text's hash they began from, so a file changed meanwhile is refused
// rather than overwritten.
struct NativeSave {
  ShellContext* ctx;
  std::mutex lock;
  size_t left = 0;
  std::vector<std::pair<std::string, std::string>> failures;
};

void finish_native_save(std::shared_ptr<NativeSave> save) {
  auto* holder = new std::shared_ptr<NativeSave>(std::move(save));
  g_main_context_invoke(
      nullptr,
      [](gpointer p) -> gboolean {
        std::unique_ptr<std::shared_ptr<NativeSave>> holder(static_cast<std::shared_ptr<NativeSave>*>(p));
        NativeSave& s = **holder;
        ShellContext& ctx = *s.ctx;
        if (!ctx.window) return G_SOURCE_REMOVE;
        drop_native_dialog(ctx);
        if (s.failures.empty()) {
          act_on_close_step(ctx, ctx.close_guard.native_answered(true));
        } else {
          act_on_close_step(ctx, ctx.close_guard.native_answered(false));
          show_message(ctx, native_save_failure_text(s.failures, ctx.close_guard.chinese()));
        }
        return G_SOURCE_REMOVE;
      },
      holder);
}

std::string why_not_saved(const app::CommandReply& reply) {
  if (reply.kind != app::CommandReply::Kind::Value) return reply.error.empty() ? "no answer" : reply.error;
  const Json* data = state::json_get(reply.value, "structuredContent");
  if (!data) return "no answer";
  if (state::json_bool(*data, "saved").value_or(false)) return "";
  if (state::json_bool(*data, "conflict").value_or(false)) return "the file changed on disk";
  return state::json_string_or(*data, "error", "not saved");
}

void save_reported_texts(ShellContext& ctx) {
  auto save = std::make_shared<NativeSave>();
  save->ctx = &ctx;
  const auto& texts = ctx.close_guard.unsaved();
  save->left = texts.size();
  for (const auto& t : texts) {
    Json args{{"path", t.pdf}, {"relPath", t.rel_path}, {"content", t.text}, {"author", "host"}};
    if (!t.base_hash.empty()) args["baseHash"] = t.base_hash;
    ctx.queue->submit("dispatch_tool", Json{{"name", "write_tex_file"}, {"arguments", std::move(args)}},
                      [save, file = t.rel_path](app::CommandReply reply) {
                        std::string why = why_not_saved(reply);
                        bool last = false;
                        {
                          std::lock_guard guard(save->lock);
                          if (!why.empty()) save->failures.emplace_back(file, why);
                          last = --save->left == 0;
                        }
                        if (last) finish_native_save(save);
                      });
  }
}

void on_native_response(GtkDialog* dialog, gint response, gpointer data) {
  auto& ctx = *static_cast<ShellContext*>(data);
  if (response == kResponseSave) {
    gtk_widget_set_sensitive(GTK_WIDGET(dialog), FALSE);
    save_reported_texts(ctx);
    return;
  }
  drop_native_dialog(ctx);
  act_on_close_step(ctx, ctx.close_guard.native_answered(response == kResponseDiscard));
}

void ask_natively(ShellContext& ctx) {
  drop_native_dialog(ctx);
  NativeCloseTexts texts = native_close_texts(ctx.close_guard.unsaved(), ctx.close_guard.chinese());
  GtkWidget* d = gtk_message_dialog_new(ctx.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                        GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", texts.message.c_str());
  gtk_window_set_title(GTK_WINDOW(d), texts.title.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(d), texts.cancel.c_str(), GTK_RESPONSE_CANCEL, texts.discard.c_str(),
                         kResponseDiscard, texts.save.c_str(), kResponseSave, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), kResponseSave);
  g_signal_connect(d, "response", G_CALLBACK(on_native_response), &ctx);
  ctx.close_dialog = d;
  gtk_widget_show_all(d);
  gtk_window_present(GTK_WINDOW(d));
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& ctx = *static_cast<ShellContext*>(data);
  act_on_close_step(ctx, ctx.close_guard.request());
  return TRUE;  // the window goes only once the step says so
}

}  // namespace

void act_on_close_step(ShellContext& ctx, CloseStep step) {
  if (!ctx.window) return;  // already gone
  switch (step) {
    case CloseStep::Close:
      close_window_soon(ctx);
      break;
    case CloseStep::AskPage:
      ask_page(ctx);
      break;
    case CloseStep::Wait:
      if (ctx.close_dialog) gtk_window_present(GTK_WINDOW(ctx.close_dialog));
      break;
    case CloseStep::Keep:
      drop_native_dialog(ctx);
      break;
    case CloseStep::AskNatively:
      ask_natively(ctx);
      break;
  }
}

void connect_close_question(ShellContext& ctx) {
  g_signal_connect(ctx.window, "delete-event", G_CALLBACK(on_delete_event), &ctx);
}

std::optional<std::string> close_question_operation(ShellContext& ctx, const std::string& operation,
                                                    const Json& args) {
  if (operation == "set_unsaved") {
    ctx.close_guard.report_unsaved(unsaved_texts_from_json(args), state::json_string_or(args, "lang") == "zh");
    return "null";
  }
  if (operation == "answer_close") {
    // {close: true | false}, or {askShell: true} from a page that could not ask.
    CloseStep step = state::json_bool(args, "askShell").value_or(false)
                         ? ctx.close_guard.page_cannot_ask()
                         : ctx.close_guard.page_answered(state::json_bool(args, "close").value_or(false));
    act_on_close_step(ctx, step);
    return "null";
  }
  if (operation == "take_recovery") {
    Json answer{{"reloadedAfterCrash", std::exchange(ctx.reloaded_after_crash, false)},
                {"unsaved", unsaved_texts_to_json(ctx.close_guard.unsaved())}};
    return state::dump_compact(answer);
  }
  return std::nullopt;
}

}  // namespace shell
